// The running agent and watchdog: the one process executing each pinned
// executable, a child of init, and its start time.
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/device_paths.h"
#include "fs/dir_entries.h"
#include "fs/file_identity.h"
#include "fs/kernel_stream.h"
#include "kernel_text/proc_stat.h"
#include "store/record_pins.h"
#include "survey.h"

namespace quarry781::survey {
namespace {

// Processes whose running image is the file (device and inode).
std::vector<int32_t> processes_running(const FileIdentity& exe) {
  DirEntries proc = DirEntries::listing_of_path("/proc");
  require_fact(proc.valid(), "/proc", "cannot be listed");
  std::vector<int32_t> pids;
  std::string name;
  while (proc.next_name(name)) {
    // Process directories have purely numeric names, so entries such as "self" or "meminfo" are
    // skipped and std::stoul below sees only digits.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat st;
    // Following the exe link gives the inode of the image in use. A process still running a file
    // that has since been replaced at its path keeps the old inode and is not counted.
    if (::stat(("/proc/" + name + "/exe").c_str(), &st) != 0) continue;  // gone, or a kernel thread
    if (static_cast<uint64_t>(st.st_dev) == exe.dev &&
        static_cast<uint64_t>(st.st_ino) == exe.ino) {
      pids.push_back(static_cast<int32_t>(std::stoul(name)));
    }
  }
  return pids;
}

ProcessPin pin_process(const char* path) {
  const FileIdentity exe = capture_file_identity(path, 8u << 20, FileOwnerRule::Root, true);
  const std::vector<int32_t> pids = processes_running(exe);
  // Both none and several are refused, so front() below has an element and the pin cannot refer to
  // an arbitrary one of two processes.
  require_fact(pids.size() == 1, path,
               "runs in " + std::to_string(pids.size()) + " processes, expected exactly one");
  const int32_t pid = pids.front();
  const std::string where = std::string(path) + " process " + std::to_string(pid);
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string status = read_kernel_stream(proc + "/status", 16384);
  // The line ends on both sides anchor the match: "PPid:\t1" must be a whole line, so a parent 12
  // or 134 does not pass as 1.
  require_fact(status.find("\nPPid:\t1\n") != std::string::npos, where, "is not a child of init");
  // The system's own stat parsers; a malformed line is refused by them.
  const std::string stat = read_kernel_stream(proc + "/stat", 8192);
  const char state = proc_stat_state(stat);
  // Refuses a stopped (T), traced (t) or zombie (Z) process.
  require_fact(state != 'T' && state != 't' && state != 'Z', where,
               "is in state " + std::string(1, state));

  ProcessPin pin;
  pin.pid = pid;
  // The start time tells this process from a later one that gets the same pid.
  pin.start_ticks = parse_proc_stat_starttime(stat, std::to_string(pid));
  pin.exe_dev = exe.dev;
  pin.exe_ino = exe.ino;
  pin.exe_size = exe.size;
  pin.exe_mode = static_cast<uint16_t>(exe.mode);
  pin.exe_sha256 = exe.sha256;
  return pin;
}

}  // namespace

void survey_runtime(BuildPins& pins) {
  const std::string record_digest = pins.agent.exe_sha256;
  pins.agent = pin_process(kAgentExecutablePath);
  require_fact(pins.agent.exe_sha256 == record_digest, kAgentExecutablePath,
               "digest differs from the record's executable digest");
  pins.watchdog = pin_process(kWatchdogExecutablePath);
}

}  // namespace quarry781::survey
