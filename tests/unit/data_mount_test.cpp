/*
 * Passes mountinfo texts to check_data_mount_durable and checks which reason, if any, it refuses
 * them for. The texts are joined from fixed root and system lines and a built /data line, so a
 * case can vary the device, type or options of that one mount.
 */
#include "env/data_mount.h"

#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include "fs_test_util.h"

namespace quarry781 {
namespace {

using test::thrown;

// The same number that mountinfo writes as 179:3, the device of the good /data lines.
const uint64_t kDataDevice = makedev(179, 3);
const std::string kRootLine = "1 0 0:14 / / rw,relatime - rootfs rootfs rw\n";
const std::string kSystemLine =
    "24 1 179:2 / /system ro,nosuid,nodev - ext4 /dev/block/system ro,seclabel\n";

// Fields before the lone dash describe this mount, those after it the file system. The root field
// is fixed at "/" and shared:4 is an optional field, which a parser must step over to find the
// dash.
std::string data_line(const std::string& device, const std::string& type,
                      const std::string& mount_options, const std::string& super_options) {
  return "30 1 " + device + " / /data " + mount_options + " shared:4 - " + type +
         " /dev/block/data " + super_options + "\n";
}

std::string verdict(const std::string& text) {
  return thrown([&] { check_data_mount_durable(text, kDataDevice); });
}

// A mount passes with barrier=1 or with no barrier option at all; the first row has none.
TEST(DataMount, DurableMountsPass) {
  for (const char* options :
       {"rw,seclabel,data=ordered", "rw,barrier=1,data=ordered", "rw,nodelalloc,barrier=1"}) {
    EXPECT_EQ(verdict(kRootLine + kSystemLine +
                      data_line("179:3", "ext4", "rw,nosuid,nodev,noatime", options)),
              "<nothing thrown>")
        << options;
  }
}

TEST(DataMount, EveryMountThatCannotKeepTheRunInOrderIsRefused) {
  const std::string ok = data_line("179:3", "ext4", "rw,nosuid,nodev", "rw,data=ordered");
  struct Case {
    const char* name;
    std::string text;
    const char* token;
  };
  // The stacked case repeats a line that is good by itself, so only the count is wrong. The bind
  // case is written by hand because its root must be /sub. Read-only is refused from either option
  // list, and the last case fails as a format error before any durability reason is given.
  const Case cases[] = {
      {"no /data line", kRootLine + kSystemLine, "finish_data_mount_not_durable:not one mount"},
      {"a second mount stacked on /data", kRootLine + ok + ok,
       "finish_data_mount_not_durable:not one mount"},
      {"a bind of a directory of the partition",
       kRootLine + "30 1 179:3 /sub /data rw - ext4 /dev/block/data rw\n",
       "finish_data_mount_not_durable:not the partition's root"},
      {"another device", kRootLine + data_line("179:4", "ext4", "rw", "rw"),
       "finish_data_mount_not_durable:device"},
      {"a tmpfs", kRootLine + data_line("179:3", "tmpfs", "rw", "rw"),
       "finish_data_mount_not_durable:type"},
      {"read-only mount", kRootLine + data_line("179:3", "ext4", "ro", "rw"),
       "finish_data_mount_not_durable:read-only"},
      {"read-only super-block", kRootLine + data_line("179:3", "ext4", "rw", "ro,data=ordered"),
       "finish_data_mount_not_durable:read-only"},
      {"nobarrier", kRootLine + data_line("179:3", "ext4", "rw", "rw,nobarrier,data=ordered"),
       "finish_data_mount_not_durable:no barriers"},
      {"barrier=0", kRootLine + data_line("179:3", "ext4", "rw", "rw,barrier=0"),
       "finish_data_mount_not_durable:no barriers"},
      {"a line without its separator", kRootLine + "30 1 179:3 / /data rw\n",
       "mountinfo_format_invalid"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(verdict(c.text), c.token) << c.name;
}

}  // namespace
}  // namespace quarry781
