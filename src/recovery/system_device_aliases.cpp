#include "recovery/system_device_aliases.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "base/device_paths.h"
#include "base/error.h"
#include "fs/dir_entries.h"
#include "fs/fs_type.h"
#include "fs/read_fd_bounded.h"
#include "fs/unique_fd.h"
#include "kernel_text/mount_table.h"
#include "kernel_text/partitions.h"
#include "kernel_text/proc_stat.h"
#include "recovery/proc_entry.h"

namespace quarry781 {
namespace {

constexpr uint32_t kPartitionsMaxBytes = 1048576;
constexpr uint32_t kLoopMajor = 7;  // fixed by the kernel for loop devices
constexpr uint32_t kDevAttributeMaxBytes = 64;
constexpr char kLoopUnidentified[] = "recovery_loop_device_unidentified";
constexpr char kSystemUnidentified[] = "recovery_system_device_unidentified";

std::string number_text(uint32_t major, uint32_t minor) {
  return std::to_string(major) + ":" + std::to_string(minor);
}

// Block device nodes in /dev/block by device number. Links (the by-name
// links of a device) are not followed: only nodes count.
std::map<std::string, std::string> block_nodes(int dir_fd) {
  std::map<std::string, std::string> nodes;
  DirEntries listing = DirEntries::listing_of(dir_fd);
  require(listing.valid(), kLoopUnidentified);
  std::string name;
  while (listing.next_name(name)) {
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      require(errno == ENOENT, kLoopUnidentified);  // removed since it was listed
      continue;
    }
    if (S_ISBLK(st.st_mode))
      nodes.emplace(device_number_text(static_cast<uint64_t>(st.st_rdev)), name);
  }
  require(errno == 0 && listing.close(), kLoopUnidentified);
  return nodes;
}

// The loop device's status through its node, proven to be that device.
// False when it has no backing file any more (detached since the listing).
bool loop_status(int dir_fd, const std::string& node, const std::string& number,
                 struct loop_info64& info) {
  const UniqueFd fd(::openat(dir_fd, node.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  require(fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISBLK(st.st_mode) &&
              device_number_text(static_cast<uint64_t>(st.st_rdev)) == number,
          kLoopUnidentified);
  if (::ioctl(fd.get(), LOOP_GET_STATUS64, &info) == 0) return true;
  require(errno == ENXIO, kLoopUnidentified);
  return false;
}

// When the system block device is itself a loop device (as on emulators),
// its blocks are those of its backing file: a second loop device over the
// same file writes them, mounted or not, under any UUID it is given.
void require_no_second_loop_of_system_backing(
    const std::string& system, const std::map<std::string, struct loop_info64>& backings) {
  const std::string loop_prefix = std::to_string(kLoopMajor) + ":";
  if (system.compare(0, loop_prefix.size(), loop_prefix) != 0) return;
  const auto own = backings.find(system);
  require(own != backings.end(), kSystemUnidentified);
  for (const auto& entry : backings) {
    if (entry.first == system) continue;
    require(!(entry.second.lo_device == own->second.lo_device &&
              entry.second.lo_inode == own->second.lo_inode),
            "recovery_system_backing_looped");
  }
}

// Every attached loop device: its backing file must be neither the system
// block device (a writable alias of the whole partition), nor another
// block device, nor a file on the system file system (its blocks are the
// partition's). The kernel gives both numbers in the encoding of st_dev.
void require_no_system_loop(const std::string& system, int proc_fd, uint32_t proc_device) {
  const std::vector<PartitionLine> lines =
      parse_partitions(read_proc_entry(proc_fd, "partitions", proc_device, kPartitionsMaxBytes));
  UniqueFd dir;
  std::map<std::string, std::string> nodes;  // listed once, if a node is not under its name
  bool listed = false;
  std::map<std::string, struct loop_info64> backings;  // by loop device number
  for (const PartitionLine& line : lines) {
    if (line.major != kLoopMajor) continue;
    const std::string loop = number_text(line.major, line.minor);
    if (!dir.valid()) {
      dir = UniqueFd(::open(kBlockNodeDirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      require(dir.valid(), kLoopUnidentified);
    }
    // ueventd names a node as the kernel names the device; any other block
    // node of that number serves as well.
    std::string node = line.name;
    struct stat st;
    if (::fstatat(dir.get(), node.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISBLK(st.st_mode) ||
        device_number_text(static_cast<uint64_t>(st.st_rdev)) != loop) {
      if (!listed) nodes = block_nodes(dir.get());
      listed = true;
      const auto found = nodes.find(loop);
      // A loop device without a node cannot be asked for its backing file.
      require(found != nodes.end(), kLoopUnidentified);
      node = found->second;
    }
    struct loop_info64 info {};
    if (!loop_status(dir.get(), node, loop, info)) continue;
    backings.emplace(loop, info);
    require(device_number_text(info.lo_rdevice) != system, "recovery_system_device_looped");
    // A loop device over any other block device may reach the system
    // partition's blocks all the same: over the whole disk with an offset,
    // or over a loop device the kernel no longer lists. Loop devices of a
    // device are backed by files (lo_rdevice 0).
    require(info.lo_rdevice == 0, "recovery_loop_over_block_device");
    require(device_number_text(info.lo_device) != system, "recovery_system_fs_loop_backed");
  }
  require_no_second_loop_of_system_backing(system, backings);
}

// A sysfs directory or attribute opened beneath dir_fd.
UniqueFd open_sysfs(int dir_fd, const char* name, int flags) {
  UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | flags));
  require(fd.valid() && fd_is_fs_type(fd.get(), kSysfsMagic) == FsTypeAnswer::Yes,
          kSystemUnidentified);
  return fd;
}

// The "dev" attribute of a block device's sysfs directory.
std::string dev_attribute(int dir_fd) {
  const UniqueFd fd = open_sysfs(dir_fd, "dev", 0);
  return read_fd_bounded(fd.get(), kDevAttributeMaxBytes - 1,
                         {kSystemUnidentified, kSystemUnidentified});
}

// The holders directory of a block device's sysfs directory must be empty:
// a device-mapper or md device stacked on it writes to it.
void require_no_holders(int dir_fd) {
  const UniqueFd holders = open_sysfs(dir_fd, "holders", O_DIRECTORY);
  DirEntries listing = DirEntries::listing_of(holders.get());
  require(listing.valid(), kSystemUnidentified);
  std::string name;
  while (listing.next_name(name)) {
    require(name == "." || name == "..", "recovery_system_device_held");
  }
  require(errno == 0 && listing.close(), kSystemUnidentified);
}

// The system block device's sysfs directory, proven to be that device's
// by its "dev" attribute.
UniqueFd open_system_sysfs(const std::string& system) {
  const std::string directory = "/sys/dev/block/" + system;
  UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  require(dir.valid() && fd_is_fs_type(dir.get(), kSysfsMagic) == FsTypeAnswer::Yes,
          kSystemUnidentified);
  require(dev_attribute(dir.get()) == system + "\n", kSystemUnidentified);
  return dir;
}

// When the device is a partition, its disk's sysfs directory (the parent,
// itself no partition); invalid when it is a whole disk.
UniqueFd open_disk_sysfs(int dir_fd) {
  struct stat st;
  if (::fstatat(dir_fd, "partition", &st, AT_SYMLINK_NOFOLLOW) != 0) {
    require(errno == ENOENT, kSystemUnidentified);
    return UniqueFd();
  }
  UniqueFd disk = open_sysfs(dir_fd, "..", O_DIRECTORY);
  require(::fstatat(disk.get(), "dev", &st, AT_SYMLINK_NOFOLLOW) == 0 &&
              ::fstatat(disk.get(), "partition", &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT,
          kSystemUnidentified);
  return disk;
}

// The system block device has no holders, and when it is a partition, its
// disk has none either (a mapping over the whole disk reaches the
// partition's blocks).
void require_system_device_unheld(const std::string& system) {
  const UniqueFd dir = open_system_sysfs(system);
  require_no_holders(dir.get());
  const UniqueFd disk = open_disk_sysfs(dir.get());
  if (disk.valid()) require_no_holders(disk.get());
}

}  // namespace

void require_no_system_device_alias(const BuildPins& pins, int proc_fd, uint32_t proc_device) {
  const std::string system = device_number_text(pins.system_block_rdev);
  require_no_system_loop(system, proc_fd, proc_device);
  require_system_device_unheld(system);
}

std::vector<std::string> system_block_numbers(const BuildPins& pins) {
  const std::string system = device_number_text(pins.system_block_rdev);
  std::vector<std::string> numbers = {system};
  const UniqueFd dir = open_system_sysfs(system);
  const UniqueFd disk = open_disk_sysfs(dir.get());
  if (!disk.valid()) return numbers;
  std::string number = dev_attribute(disk.get());
  require(!number.empty() && number.back() == '\n', kSystemUnidentified);
  number.pop_back();
  numbers.push_back(number);
  return numbers;
}

}  // namespace quarry781
