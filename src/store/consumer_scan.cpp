#include "store/consumer_scan.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/device_paths.h"
#include "base/error.h"
#include "build_pins/build_pins.h"
#include "fs/bounded_child.h"
#include "fs/dir_entries.h"
#include "fs/fs_type.h"
#include "fs/read_fd_bounded.h"
#include "fs/unique_fd.h"
#include "kernel_text/decimal.h"
#include "kernel_text/mount_table.h"
#include "kernel_text/proc_text.h"
#include "kernel_text/text_tokens.h"
#include "recovery/system_device_aliases.h"
#include "store/store_guard.h"
#include "store/store_stat.h"

namespace quarry781 {
namespace {

constexpr uint32_t kMapsMaxBytes = 8388608;  // 8 MiB
constexpr BoundedReadTokens kMapsReadTokens = {"finish_maps_read_failed",
                                               "finish_maps_size_exceeded"};

// What the scan looks for, read once per scan.
struct StoreInputs {
  uint64_t device = 0;
  uint32_t device_major = 0;
  uint32_t device_minor = 0;
  uint64_t backup = 0;
  uint64_t record = 0;
  uint64_t stage = 0;
  uint64_t committed_record = 0;  // 0 = none
  uint64_t active = 0;
  // The system block device and its disk (st_rdev), and the (device,
  // inode) of every node of them in /dev/block.
  std::set<uint64_t> system_devices;
  std::set<std::pair<uint64_t, uint64_t>> system_nodes;

  // A file the finish operation removes or proves unused.
  bool is_input_file(uint64_t inode) const {
    // The zero test comes first because 0 stands for no committed record; without it an object
    // reported with inode 0 would count as an input.
    return inode == backup || inode == record || inode == stage ||
           (committed_record != 0 && inode == committed_record);
  }
};

uint64_t device_of_number(const std::string& number) {
  uint64_t dev = 0;
  require(parse_device_number(number, dev), "recovery_system_device_unidentified");
  return dev;
}

// The nodes of the system devices in /dev/block, where the device's
// ueventd makes them (links, such as by-name ones, are not nodes).
void find_system_nodes(StoreInputs& in, const BuildPins& pins) {
  for (const std::string& number : system_block_numbers(pins))
    in.system_devices.insert(device_of_number(number));
  const UniqueFd dir(::open(kBlockNodeDirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  require(dir.valid(), "recovery_system_device_unidentified");
  DirEntries listing = DirEntries::listing_of(dir.get());
  require(listing.valid(), "recovery_system_device_unidentified");
  std::string name;
  while (listing.next_name(name)) {
    struct stat st;
    if (name == "." || name == ".." ||
        ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISBLK(st.st_mode))
      continue;
    if (in.system_devices.count(static_cast<uint64_t>(st.st_rdev)) != 0)
      in.system_nodes.insert({device_of(st), inode_of(st)});
  }
  require(errno == 0, "recovery_system_device_unidentified");
}

StoreInputs current_inputs(const BuildPins& pins) {
  StoreInputs in;
  in.device = pins.store_device;
  in.device_major = static_cast<uint32_t>(major(pins.store_device));
  in.device_minor = static_cast<uint32_t>(minor(pins.store_device));
  in.backup = pins.backup_inode;
  in.record = pins.record_inode;
  in.stage = pins.stage_inode;
  in.committed_record = store_guard().committed_record_inode;
  in.active = pins.active_inode;
  find_system_nodes(in, pins);
  return in;
}

// The task or process ended between its listing and this look.
bool ended() {
  // Has to be called straight after the failed call, before anything else can change errno.
  return errno == ENOENT || errno == ESRCH;
}

// False when the task has ended (the rest of it is then skipped).
bool scan_descriptors(const StoreInputs& in, const std::string& task, bool own_process) {
  DirEntries fds = DirEntries::listing_of_path(task + "/fd");
  if (!fds.valid()) {
    if (ended()) return false;
    throw Error("finish_consumer_fd_scan_denied");
  }
  std::string fd_name;
  while (fds.next_name(fd_name)) {
    uint64_t number = 0;
    if (!parse_decimal(fd_name, number)) continue;
    struct stat st;
    // Following the link reaches the open file itself, so a file whose name has since been removed
    // or reused is still identified by its own inode.
    if (::stat((task + "/fd/" + fd_name).c_str(), &st) != 0) {
      require(ended(), "finish_consumer_fd_identity_denied");
      continue;
    }
    if (device_of(st) != in.device) continue;
    // This process gets no exception here: a descriptor of its own on an input file fails the scan
    // too, so such descriptors must be closed beforehand.
    require(!in.is_input_file(inode_of(st)), "finish_active_input_consumer_preserve");
    // The store's own descriptor of the active directory is the only one.
    require(inode_of(st) != in.active || own_process, "finish_active_input_consumer_preserve");
  }
  require(errno == 0, "finish_consumer_fd_iteration_failed");
  return true;
}

// A task whose working or root directory is the active directory sits in it.
void scan_place(const StoreInputs& in, const std::string& link, const char* denied) {
  struct stat st;
  if (::stat(link.c_str(), &st) != 0) {
    require(ended(), denied);
    return;
  }
  // Both numbers must match, as inodes are unique only within one device: a directory with the
  // active inode on another device passes.
  require(device_of(st) != in.device || inode_of(st) != in.active,
          "finish_active_directory_in_use");
}

void require_kernel_maps_file(int fd) {
  struct stat st;
  require(::fstat(fd, &st) == 0, "fstat_failed");
  require(fd_is_fs_type(fd, kProcSuperMagic) == FsTypeAnswer::Yes && S_ISREG(st.st_mode) &&
              (st.st_mode & 0222) == 0,
          "finish_maps_not_kernel_procfs");
}

void require_not_mapping_system_device(const StoreInputs& in, const std::string& task,
                                       const MapsLine& line) {
  require(!maps_shared_writable_device(task, line, in.system_devices, in.system_nodes),
          "recovery_system_device_mapped_for_write");
}

// True when the maps were read and had content. All tasks of a process
// share one memory map; a task that has exited shows none.
bool scan_mappings(const StoreInputs& in, const std::string& task) {
  const UniqueFd fd(::open((task + "/maps").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (ended()) return false;
    throw Error("finish_input_mapping_scan_denied");
  }
  require_kernel_maps_file(fd.get());
  const std::string maps = read_fd_bounded(fd.get(), kMapsMaxBytes, kMapsReadTokens);
  for (const std::string& line : split_pieces(maps, '\n')) {
    MapsLine parsed;
    require(parse_maps_line(line, parsed), "finish_maps_format_invalid");
    const bool on_store =
        parsed.device_major == in.device_major && parsed.device_minor == in.device_minor;
    require(!on_store || !in.is_input_file(parsed.inode), "finish_mapped_input_consumer_preserve");
    require_not_mapping_system_device(in, task, parsed);
  }
  return !maps.empty();
}

void scan_process(const StoreInputs& in, const std::string& base, bool own_process) {
  DirEntries tasks = DirEntries::listing_of_path(base + "/task");
  if (!tasks.valid()) {
    if (ended()) return;
    throw Error("finish_consumer_task_scan_denied");
  }
  bool mappings_seen = false;
  std::string tid_name;
  while (tasks.next_name(tid_name)) {
    uint64_t tid = 0;
    if (!parse_decimal(tid_name, tid)) continue;
    const std::string task = base + "/task/" + tid_name;
    if (!scan_descriptors(in, task, own_process)) continue;
    scan_place(in, task + "/cwd", "finish_cwd_scan_denied");
    scan_place(in, task + "/root", "finish_root_scan_denied");
    // One non-empty map covers the process. If the first thread has exited and shows none, the
    // flag stays false and the next task is tried; once a map was read, the remaining tasks skip
    // this step.
    if (!mappings_seen) mappings_seen = scan_mappings(in, task);
  }
  require(errno == 0, "finish_consumer_task_iteration_failed");
}

// The scan itself, in the child: the program and the child are both this
// program (the child holds copies of the program's descriptors).
void scan_from_child(const StoreInputs& in, uint64_t program) {
  DirEntries proc = DirEntries::listing_of_path("/proc");
  require(proc.valid(), "finish_consumer_scan_open_failed");
  const uint64_t self = static_cast<uint64_t>(::getpid());
  std::string pid_name;
  while (proc.next_name(pid_name)) {
    uint64_t pid = 0;
    if (!parse_decimal(pid_name, pid)) continue;
    scan_process(in, "/proc/" + pid_name, pid == self || pid == program);
  }
  require(errno == 0, "finish_consumer_scan_failed");
}

}  // namespace

// A descriptor whose file system never answers (a FUSE daemon stopped)
// makes its stat wait for good: the scan runs in a child that is killed at
// the deadline, and the run refuses instead of waiting with it.
void scan_store_consumers(const BuildPins& pins) {
  const StoreInputs in = current_inputs(pins);
  const uint64_t program = static_cast<uint64_t>(::getpid());
  const ChildResult scan = run_bounded_child(
      [&] {
        scan_from_child(in, program);
        return std::string();
      },
      kProofDeadlineMs, kProofAnswerMaxBytes);
  require(scan.kind != ChildResult::Kind::Overran, "finish_consumer_scan_timed_out");
  require(scan.kind != ChildResult::Kind::Broken, "finish_consumer_scan_child_failed");
  if (scan.kind == ChildResult::Kind::Refused) throw Error(scan.text);
}

// map_files names the mapped file itself (where the kernel has it and lets
// this process read it: CONFIG_CHECKPOINT_RESTORE, CAP_SYS_ADMIN);
// otherwise the line's device and inode are those of the device node the
// mapping was made through, compared with the known nodes.
bool maps_shared_writable_device(const std::string& task, const MapsLine& line,
                                 const std::set<uint64_t>& devices,
                                 const std::set<std::pair<uint64_t, uint64_t>>& nodes) {
  if (!line.shared_writable) return false;
  char range[40];
  std::snprintf(range, sizeof range, "%llx-%llx", static_cast<unsigned long long>(line.start),
                static_cast<unsigned long long>(line.end));
  struct stat st;
  if (::stat((task + "/map_files/" + range).c_str(), &st) == 0)
    return S_ISBLK(st.st_mode) && devices.count(static_cast<uint64_t>(st.st_rdev)) != 0;
  const uint64_t device = static_cast<uint64_t>(makedev(line.device_major, line.device_minor));
  return nodes.count({device, line.inode}) != 0;
}

}  // namespace quarry781
