#include "recovery/kernel_views.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/text_file.h"

namespace quarry781 {
namespace {

namespace fs = std::filesystem;

// Whether the mount of one mountinfo line covers what is read by name.
bool covers(const std::string& line) {
  MountinfoFields fields;
  EXPECT_EQ(parse_mountinfo_line(line, fields), MountinfoLine::Parsed) << line;
  std::string mount_point;
  std::string root;
  EXPECT_TRUE(decode_mount_path(fields.mount_point, mount_point)) << line;
  EXPECT_TRUE(decode_mount_path(fields.root, root)) << line;
  return covers_kernel_view(fields, mount_point, root);
}

TEST(KernelViews, WhatCoversAViewReadByName) {
  const bool covered = true;
  const bool accepted = false;
  const struct {
    const char* name;
    const char* line;
    bool verdict;
  } cases[] = {
      // The views themselves, on the target and on the simulated device.
      {"procfs at /proc", "54 73 0:49 / /proc rw,nosuid - proc proc rw", accepted},
      {"sysfs at /sys", "20 1 0:19 / /sys rw - sysfs sysfs rw", accepted},
      {"a tmpfs at /sys with pieces bound in", "77 73 0:48 / /sys rw - tmpfs tmpfs rw", accepted},
      {"sysfs's /dev at /sys/dev", "80 77 0:47 /dev /sys/dev ro - sysfs sysfs rw", accepted},
      {"sysfs's /devices at /sys/devices", "81 77 0:47 /devices /sys/devices ro - sysfs sysfs rw",
       accepted},
      {"sysfs's network class at its name",
       "78 77 0:47 /class/net /sys/class/net rw - sysfs sysfs rw", accepted},
      {"selinuxfs at /sys/fs/selinux", "21 20 0:20 / /sys/fs/selinux rw - selinuxfs selinuxfs rw",
       accepted},
      // Where nothing is read.
      {"binfmt_misc", "90 54 0:50 / /proc/sys/fs/binfmt_misc rw - binfmt_misc binfmt_misc rw",
       accepted},
      {"nfsd", "91 54 0:51 / /proc/fs/nfsd rw - nfsd nfsd rw", accepted},
      {"usbfs", "92 54 0:52 / /proc/bus/usb rw - usbfs none rw", accepted},
      {"debugfs", "93 20 0:7 / /sys/kernel/debug rw - debugfs debugfs rw", accepted},
      {"a cgroup tmpfs", "94 20 0:53 / /sys/fs/cgroup rw - tmpfs tmpfs rw", accepted},
      {"sysfs's /block, which is not read", "82 77 0:47 /block /sys/block ro - sysfs sysfs rw",
       accepted},
      {"a tmpfs at /sys/block", "95 20 0:54 / /sys/block rw - tmpfs tmpfs rw", accepted},
      {"the vendor gate, proven by its identity",
       "79 77 0:47 /devices/virtual/net/gate0/netdev_group /sys/class/remount/need_remount rw - "
       "sysfs sysfs rw",
       accepted},
      {"another interface's address",
       "96 20 0:55 /x /sys/class/net/eth1/address rw - tmpfs tmpfs rw", accepted},
      {"a name that only begins like a process's", "97 54 0:56 / /proc/1x rw - tmpfs tmpfs rw",
       accepted},
      {"a name that only begins like /proc", "98 1 0:57 / /procs rw - tmpfs tmpfs rw", accepted},
      // What is read by name, covered.
      {"a tmpfs over /proc", "100 54 0:60 / /proc rw - tmpfs tmpfs rw", covered},
      {"a procfs directory over /proc", "101 54 0:49 /1 /proc rw - proc proc rw", covered},
      {"a tmpfs over /proc/sys", "102 54 0:61 / /proc/sys rw - tmpfs tmpfs rw", covered},
      {"a tmpfs over /proc/sys/kernel", "103 54 0:61 / /proc/sys/kernel rw - tmpfs tmpfs rw",
       covered},
      {"a file over the boot id",
       "104 54 179:3 /id /proc/sys/kernel/random/boot_id rw - ext4 /dev/block/data rw", covered},
      {"a tmpfs over a process", "105 54 0:62 / /proc/1 rw - tmpfs tmpfs rw", covered},
      {"a bind beneath a task", "106 54 0:49 /2/fd /proc/1/task/1/fd rw - proc proc rw", covered},
      {"a procfs of its own name beneath /proc", "107 54 0:63 /1 /proc/1 rw - proc proc rw",
       covered},
      {"/proc/self", "108 54 0:62 / /proc/self rw - tmpfs tmpfs rw", covered},
      {"another procfs file over /proc/partitions",
       "109 54 0:49 /version /proc/partitions rw - proc proc rw", covered},
      {"/proc/mounts", "110 54 0:49 /version /proc/mounts rw - proc proc rw", covered},
      {"/proc/locks", "111 54 0:49 /version /proc/locks rw - proc proc rw", covered},
      {"/proc/stat", "112 54 0:49 /version /proc/stat rw - proc proc rw", covered},
      {"an empty directory over the system device's holders",
       "113 80 0:47 /devices/virtual/block/loop1/holders /sys/dev/block/7:0/holders ro - sysfs "
       "sysfs rw",
       covered},
      {"a tmpfs over /sys/dev", "114 77 0:64 / /sys/dev rw - tmpfs tmpfs rw", covered},
      {"sysfs's /devices at /sys/dev", "115 77 0:47 /devices /sys/dev ro - sysfs sysfs rw",
       covered},
      {"a tmpfs over /sys/devices/virtual",
       "116 81 0:65 / /sys/devices/virtual rw - tmpfs tmpfs rw", covered},
      {"a file over eth0's address",
       "117 20 0:47 /devices/virtual/net/gate0/address /sys/class/net/eth0/address rw - sysfs "
       "sysfs rw",
       covered},
      {"a tmpfs over /sys/class", "118 20 0:66 / /sys/class rw - tmpfs tmpfs rw", covered},
      // A sysfs directory over /sys/fs hides selinuxfs beneath it.
      {"sysfs's /fs at /sys/fs", "119 20 0:19 /fs /sys/fs rw - sysfs sysfs rw", covered},
      {"a tmpfs over /sys/fs/selinux", "120 20 0:67 / /sys/fs/selinux rw - tmpfs tmpfs rw",
       covered},
      {"a file over the enforce file", "121 21 0:67 /e /sys/fs/selinux/enforce rw - tmpfs tmpfs rw",
       covered},
      // A list of file system types without selinuxfs would read SELinux
      // as off.
      {"a file over the type list", "123 54 0:69 /f /proc/filesystems rw - tmpfs tmpfs rw",
       covered},
      {"an escaped name beneath a process", "122 54 0:68 / /proc/1/a\\040b rw - tmpfs tmpfs rw",
       covered},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(covers(c.line), c.verdict) << c.name;
  }
}

bool is_decimal(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  for (size_t at = 1; at <= path.size();) {
    const size_t end = std::min(path.find('/', at), path.size());
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// Whether path is at or beneath a path of the rule ("#": any decimal).
bool at_or_beneath(const std::string& path, std::string_view pattern) {
  const std::vector<std::string> a = components(path);
  const std::vector<std::string> b = components(std::string(pattern));
  if (a.size() < b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    if (!(b[i] == "#" ? is_decimal(a[i]) : a[i] == b[i])) return false;
  }
  return true;
}

// Every path of /proc and /sys named in the program's sources lies at or
// beneath a path the rule protects: a new read by name cannot be added
// without the rule learning it. A literal ending in "/" begins a path
// completed at run time (a process id, a device number). /proc itself is
// listed, and judged at its own mount point; the vendor gate is proven by
// its pinned identity.
TEST(KernelViews, EveryPathReadByNameIsKnownToTheRule) {
  const std::vector<std::string> exempt = {"/proc", "/sys/class/remount/need_remount"};
  std::vector<std::string> seen;
  for (const auto& entry :
       fs::recursive_directory_iterator(std::string(OTA_FINISH_SOURCE_DIR) + "/src")) {
    const std::string ext = entry.path().extension().string();
    if ((ext != ".cpp" && ext != ".h") || entry.path().filename() == "kernel_views.cpp") continue;
    const std::string text = test::read_text_file(entry.path().string());
    for (size_t at = text.find("\"/"); at != std::string::npos; at = text.find("\"/", at + 1)) {
      const size_t end = text.find('"', at + 1);
      const std::string literal = text.substr(at + 1, end - at - 1);
      const bool proc = literal == "/proc" || literal.rfind("/proc/", 0) == 0;
      const bool sys = literal == "/sys" || literal.rfind("/sys/", 0) == 0;
      if (!proc && !sys) continue;
      seen.push_back(literal);
      if (std::find(exempt.begin(), exempt.end(), literal) != exempt.end()) continue;
      const std::string path = literal.back() == '/' ? literal + "0" : literal;
      bool known = false;
      for (const std::string_view read : kernel_paths_read_by_name())
        known = known || at_or_beneath(path, read);
      EXPECT_TRUE(known) << literal << " in " << entry.path().string();
    }
  }
  // The scan finds what it must: the lease's, the boot id's and the
  // sysfs reads.
  for (const char* expected :
       {"/proc/locks", "/proc/sys/kernel/random/boot_id", "/sys/class/net/eth0/address"}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), expected), seen.end()) << expected;
  }
}

}  // namespace
}  // namespace quarry781
