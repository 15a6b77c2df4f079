#include "recovery/kernel_views.h"

#include <cstddef>

#include "base/device_paths.h"
#include "fs/path_rules.h"
#include "recovery/proc_names.h"

namespace quarry781 {
namespace {

constexpr std::string_view kProcTop = "/proc";
constexpr std::string_view kSysTop = "/sys";

// A kernel file system and the path where its names begin. Only sysfs and
// selinuxfs may show their own files beneath their top: two sysfs
// instances differ only in the network devices they list, and selinuxfs
// has one. A procfs bound beneath /proc may be another PID namespace's,
// whose process 1 is another process under the same name.
struct KernelFs {
  std::string_view type;
  std::string_view top;
  bool own_names_beneath_top;
};

constexpr KernelFs kProcfs = {"proc", kProcTop, false};
constexpr KernelFs kSysfs = {"sysfs", kSysTop, true};
constexpr KernelFs kSelinuxfs = {"selinuxfs", "/sys/fs/selinux", true};

struct ReadByName {
  std::string_view path;
  const KernelFs* fs;
};

// Every path of /proc and /sys that this system reads by name and takes
// for the kernel's. A file whose identity is pinned and proven through its
// descriptor (the vendor gate, /sys/class/remount/need_remount) is not
// here: a file mounted over it fails that proof.
constexpr ReadByName kReadByName[] = {
    // Every task's stat, status, exe, root, ns/mnt, mountinfo, fd, fdinfo,
    // maps and map_files (the namespace proof, the consumer scan, the
    // process proofs), and process 1's namespace, table and root.
    {"/proc/#", &kProcfs},
    // The program's own status, mountinfo, descriptors and namespace.
    {"/proc/self", &kProcfs},
    {"/proc/mounts", &kProcfs},       // the /system entry
    {kProcLocksPath, &kProcfs},       // the store lease
    {kProcStatPath, &kProcfs},        // the boot's start
    {"/proc/filesystems", &kProcfs},  // whether SELinux is on
    {"/proc/partitions", &kProcfs},   // the attached loop devices
    {kBootIdPath, &kProcfs},          // the boot
    // The system device's directory is a link into /sys/devices, where
    // it, its disk and their holders lie; so does eth0 of the network
    // class, whose address binds the device.
    {"/sys/dev/block", &kSysfs},
    {"/sys/devices", &kSysfs},
    {kEth0AddressPath, &kSysfs},
    {"/sys/fs/selinux/enforce", &kSelinuxfs},  // the SELinux state
};

// The components of an absolute path ("/sys/dev" -> "sys", "dev").
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (at < path.size()) {
    const size_t start = path[at] == '/' ? at + 1 : at;
    const size_t end = path.find('/', start);
    const size_t stop = end == std::string_view::npos ? path.size() : end;
    if (stop > start) parts.push_back(path.substr(start, stop - start));
    at = stop;
  }
  return parts;
}

bool component_matches(std::string_view actual, std::string_view pattern) {
  if (pattern == "#") return is_decimal_name(std::string(actual));
  return actual == pattern;
}

// Whether path is pattern, an ancestor of it or beneath it: their shorter
// one is a leading part of the other.
bool on_the_way(std::string_view path, std::string_view pattern) {
  const std::vector<std::string_view> a = components(path);
  const std::vector<std::string_view> b = components(pattern);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (!component_matches(a[i], b[i])) return false;
  }
  return true;
}

// A mount of fs that shows every file beneath it under the name the kernel
// gives it there.
bool shows_own_names(const MountinfoFields& line, std::string_view mount_point,
                     std::string_view root, const KernelFs& fs) {
  if (!fs.own_names_beneath_top || line.fs_type != fs.type ||
      !is_at_or_beneath(mount_point, fs.top))
    return false;
  const std::string_view below = mount_point.substr(fs.top.size());
  return root == (below.empty() ? std::string_view("/") : below);
}

}  // namespace

bool covers_kernel_view(const MountinfoFields& line, const std::string& mount_point,
                        const std::string& root) {
  // The walk lists /proc itself; which procfs instance is mounted there is
  // proven through the descriptor the walk opens.
  if (mount_point == kProcTop) return !(line.fs_type == kProcfs.type && root == "/");
  // /sys itself is not read; a device may build it of pieces (a tmpfs with
  // sysfs directories bound in).
  if (!is_strictly_beneath(mount_point, kProcTop) && !is_strictly_beneath(mount_point, kSysTop))
    return false;
  for (const ReadByName& read : kReadByName) {
    if (on_the_way(mount_point, read.path) && !shows_own_names(line, mount_point, root, *read.fs))
      return true;
  }
  return false;
}

std::vector<std::string_view> kernel_paths_read_by_name() {
  std::vector<std::string_view> paths;
  for (const ReadByName& read : kReadByName)
    paths.push_back(read.path);
  return paths;
}

}  // namespace quarry781
