#include "pins/process_proof.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/error.h"
#include "fs/file_expectation.h"
#include "fs/kernel_stream.h"
#include "fs/read_to_end.h"
#include "fs/unique_fd.h"
#include "kernel_text/proc_stat.h"
#include "kernel_text/proc_status.h"
#include "kernel_text/text_tokens.h"

namespace quarry781 {
namespace {

constexpr size_t kStatReadMax = 8192;
constexpr uint32_t kStatStreamMax = 8192;
constexpr uint32_t kStatusMaxBytes = 16384;
constexpr uint32_t kExecutableMaxBytes = 16777216;

std::string proc_path(int32_t pid, const char* entry) {
  return "/proc/" + std::to_string(pid) + "/" + entry;
}

// The four ids after the label at the start of a line, all 0.
void require_root_ids(const std::string& status, const char* label) {
  const StatusIds ids = status_root_ids(status, label);
  require(ids != StatusIds::Missing, "maintenance_process_ids_missing");
  require(ids == StatusIds::Root, "maintenance_process_not_root");
}

// The pinned image: root's regular file of the pinned device, inode, mode,
// size and digest. The link count is the caller's (see link_count_allowed).
FileExpectation exact_image(const ProcessPin& pin) {
  FileExpectation row;
  row.type = FileType::Regular;
  row.device = pin.exe_dev;
  row.inode = pin.exe_ino;
  row.owner = FileOwner{0, 0};
  row.mode = pin.exe_mode;
  row.size = pin.exe_size;
  row.sha256 = pin.exe_sha256;
  row.read_max = kExecutableMaxBytes;
  return row;
}

// The agent's running image may already be unlinked by an update; any
// other executable must have exactly its one name.
bool link_count_allowed(const struct stat& st, const ProcessPin& pin, const BuildPins& pins) {
  if (pin.exe_ino == pins.agent.exe_ino) return st.st_nlink == 0 || st.st_nlink == 1;
  return st.st_nlink == 1;
}

}  // namespace

uint64_t stat_start_ticks(const std::string& stat) {
  if (stat.size() >= kStatReadMax) return 0;
  uint64_t ticks = 0;
  return read_proc_stat_start_time(stat, ticks) == StatStartTime::Read ? ticks : 0;
}

uint64_t proc_start_ticks(int32_t pid) {
  if (pid < 1) return 0;
  const UniqueFd fd(::open(proc_path(pid, "stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return 0;
  const BoundedText stat = read_text_to_end(fd.get(), kStatReadMax - 1);
  return stat.end == TextEnd::Whole ? stat_start_ticks(stat.content) : 0;
}

char proc_state(int32_t pid) {
  return proc_stat_state(read_kernel_stream(proc_path(pid, "stat"), kStatStreamMax));
}

void prove_process_status(const std::string& status) {
  require(status.find("\nPPid:\t1\n") != std::string::npos,
          "maintenance_bound_process_not_init_child");
  require_root_ids(status, "Uid:");
  require_root_ids(status, "Gid:");
  // A tracer can rewrite the process's memory and system calls: the image
  // proven on disk is then not what runs.
  uint64_t tracer = 1;
  require(status_tracer_pid(status, tracer), "maintenance_process_status_invalid");
  require(tracer == 0, "maintenance_process_traced");
}

void prove_process_identity(const ProcessPin& pin, const BuildPins& pins) {
  // A start time of 0 is what a failed reading gives; it never proves one.
  const uint64_t ticks = proc_start_ticks(pin.pid);
  require(ticks != 0 && ticks == pin.start_ticks, "maintenance_process_start_changed");

  // Follows the link to the running image, deleted or not.
  const UniqueFd exe(::open(proc_path(pin.pid, "exe").c_str(), O_RDONLY | O_CLOEXEC));
  require(exe.valid(), "maintenance_process_exe_unreadable");
  const FileCheck image = check_file(exe.get(), exact_image(pin));
  require(image.failed != FileField::Stat, "fstat_failed");
  require(image.matches(), "maintenance_process_exact_image_changed");
  require(link_count_allowed(image.seen, pin, pins),
          "maintenance_process_executable_link_count_changed");

  prove_process_status(read_kernel_stream(proc_path(pin.pid, "status"), kStatusMaxBytes));
  const char state = proc_state(pin.pid);
  require(state != 'X' && state != 'x' && state != 'Z', "maintenance_process_state_unexpected");
  require(proc_start_ticks(pin.pid) == pin.start_ticks, "maintenance_process_changed_during_read");
}

}  // namespace quarry781
