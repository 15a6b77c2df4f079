#include "env/environment_probe.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "base/device_paths.h"
#include "base/error.h"
#include "env/proc_mounts.h"
#include "env/system_property.h"
#include "fs/kernel_stream.h"
#include "fs/open_anchored.h"
#include "fs/path_rules.h"
#include "fs/read_to_end.h"
#include "fs/unique_fd.h"
#include "kernel_text/proc_filesystems.h"
#include "kernel_text/proc_stat.h"
#include "kernel_text/text_tokens.h"

namespace quarry781 {
namespace {

constexpr uint32_t kBootIdReadMax = 128;
constexpr unsigned kBootIdNameMax = 128;
constexpr uint32_t kMacMaxBytes = 64;
constexpr uint32_t kProcStatMaxBytes = 1048576;  // a line per CPU and per interrupt
constexpr uint32_t kSelinuxMaxBytes = 16;
constexpr uint32_t kMountinfoMaxBytes = 2097152;
static_assert(BLKROGET == 0x125E, "BLKROGET is _IO(0x12, 94)");
constexpr uint32_t kPreinstallMaxBytes = 16384;
constexpr const char* kSelinuxEnforcePaths[] = {"/sys/fs/selinux/enforce", "/selinux/enforce"};
constexpr char kFilesystemsPath[] = "/proc/filesystems";
constexpr uint32_t kFilesystemsMaxBytes = 65536;  // a line of at most ~40 bytes per type

// Never throws: an unreadable or unsafe boot id is an empty one, which the
// binding check refuses with its own token.
std::string read_boot_id() {
  const UniqueFd fd(::open(kBootIdPath, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return "";
  const BoundedText text = read_text_to_end(fd.get(), kBootIdReadMax);
  return text.end == TextEnd::Whole ? boot_id_from_bytes(text.content) : "";
}

// The device and inode pair identifies a namespace: processes sharing one see the same pair. stat
// must follow the /proc link, since lstat would describe the link itself.
void stat_namespace(const char* path, uint64_t& dev, uint64_t& ino) {
  struct stat st;
  require(::stat(path, &st) == 0, "mount_namespace_stat_failed");
  dev = static_cast<uint64_t>(st.st_dev);
  ino = static_cast<uint64_t>(st.st_ino);
}

std::string read_selinux_state() {
  for (const char* path : kSelinuxEnforcePaths) {
    struct stat st;
    if (::lstat(path, &st) != 0) {
      require(errno == ENOENT, "selinux_state_unavailable");
      continue;
    }
    return selinux_state_from_text(read_kernel_stream(path, kSelinuxMaxBytes));
  }
  // No enforce file is a name that is absent, not SELinux: a kernel that
  // runs SELinux with its file system unmounted, or hidden under a /sys
  // built of pieces, would read as disabled and deny a step after the
  // intent. The kernel registers selinuxfs only while SELinux is on (it
  // unregisters it when SELinux is turned off at run time), so a type list
  // that names it, or that cannot be read whole, is a state not known.
  require(selinux_off_by_type_list(read_kernel_stream(kFilesystemsPath, kFilesystemsMaxBytes)),
          "selinux_state_unavailable");
  return "disabled";
}

bool statvfs_read_only(const char* path) {
  struct statvfs vfs;
  const bool ok = ::statvfs(path, &vfs) == 0;
  // Built straight after the failing call, while errno still belongs to it.
  const std::string message = ok ? "" : syscall_message("statvfs", path);
  require(ok, message);
  return (vfs.f_flag & ST_RDONLY) != 0;
}

std::string canonical_block_path(const std::string& source) {
  char resolved[PATH_MAX];
  require(::realpath(source.c_str(), resolved) != nullptr, "system_block_realpath_failed");
  const std::string path = resolved;
  const std::string prefix = std::string(kBlockNodeDirectory) + "/";
  require(path.compare(0, prefix.size(), prefix) == 0, "system_block_path_invalid");
  return path;
}

}  // namespace

std::string boot_id_from_bytes(const std::string& bytes) {
  std::string text = bytes;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return is_safe_name(text, kBootIdNameMax) ? text : "";
}

bool selinux_off_by_type_list(const std::string& filesystems) {
  return filesystem_listing(filesystems, "selinuxfs") == FilesystemListing::NotListed;
}

std::string selinux_state_from_text(const std::string& text) {
  return without_line_ends(text) == "0" ? "permissive" : "enforcing";
}

EnvironmentProbe probe_environment() {
  EnvironmentProbe probe;
  probe.boot_id = read_boot_id();
  // The boot's start on the wall clock: it moves when the clock is set.
  if (!parse_boot_time(read_kernel_stream(kProcStatPath, kProcStatMaxBytes), probe.boot_time))
    probe.boot_time = 0;
  stat_namespace(kOwnMountNamespacePath, probe.self_mnt_ns_dev, probe.self_mnt_ns_ino);
  stat_namespace(kInitMountNamespacePath, probe.init_mnt_ns_dev, probe.init_mnt_ns_ino);
  probe.product_model = read_system_property("ro.product.model");
  probe.sdk_version = read_system_property("ro.build.version.sdk");
  probe.eth0_mac = without_line_ends(read_kernel_stream(kEth0AddressPath, kMacMaxBytes));
  probe.selinux_state = read_selinux_state();

  probe.self_system_mount =
      parse_system_mountinfo(read_kernel_stream(kOwnMountinfoPath, kMountinfoMaxBytes));
  probe.init_system_mount =
      parse_system_mountinfo(read_kernel_stream(kInitMountinfoPath, kMountinfoMaxBytes));
  probe.system_statvfs_read_only = statvfs_read_only(kSystemPath);
  probe.init_system_statvfs_read_only = statvfs_read_only(kInitSystemPath);

  const MountTableEntry entry = find_mount_entry("/system");
  probe.mounts_system_flags = entry.flags;
  probe.system_block_path = canonical_block_path(entry.source);

  const UniqueFd block = open_anchored(probe.system_block_path, false, O_RDONLY);
  struct stat st;
  require(::fstat(block.get(), &st) == 0, "fstat_failed");
  require(S_ISBLK(st.st_mode), "system_source_not_block_device");
  probe.system_block_rdev = static_cast<uint64_t>(st.st_rdev);
  int read_only = -1;
  const bool got = ::ioctl(block.get(), BLKROGET, &read_only) == 0;
  const std::string message = got ? "" : syscall_message("BLKROGET", "");
  require(got, message);
  probe.system_block_read_only = read_only;

  probe.preinstall_identity = capture_file_identity(kPreinstallPath, kPreinstallMaxBytes,
                                                    FileOwnerRule::RootShellOrSystem, true);
  return probe;
}

}  // namespace quarry781
