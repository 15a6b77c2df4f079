// The paths beneath /system the program reads by name, judged by the mount
// tables alone.
#include "pins/system_path_mounts.h"

#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include "fs_test_util.h"

namespace quarry781 {
namespace {

using test::thrown;

BuildPins pins() {
  BuildPins p;
  p.system_block_rdev = makedev(179, 2);
  for (size_t i = 0; i < kBaselineAnchorCount; ++i)
    p.baseline_anchors[i].path = kBaselineAnchorPaths[i];
  for (size_t i = 0; i < kProtectedFileCount; ++i)
    p.protected_files[i].path = kProtectedFilePaths[i];
  for (size_t i = 0; i < kOwnerRecoveryFileCount; ++i)
    p.owner_recovery_files[i].path = kOwnerRecoveryFilePaths[i];
  return p;
}

const std::string kTable =
    "1 0 0:1 / / rw - rootfs rootfs rw\n"
    "24 1 179:2 / /system ro,nosuid,nodev - ext4 /dev/block/system ro\n"
    "30 1 179:3 / /data rw,nosuid,nodev - ext4 /dev/block/data rw\n";

const std::string kAnchor = "baseline_anchor_not_on_system_device:";
const std::string kPath = "system_path_not_on_system_device:";

// The same line in this process's table, then in process 1's alone.
TEST(SystemPathMounts, EveryPathReadBeneathSystemLiesOnlyOnTheSystemDevice) {
  const struct {
    const char* name;
    std::string line;
    std::string own;   // the refusal from this process's table
    std::string init;  // from process 1's
  } cases[] = {
      {"the plain device", "", "", ""},
      {"a read-only copy from /data bound over the anchor",
       "40 24 179:3 /local/tmp/libc.so /system/lib/libc.so ro - ext4 /dev/block/data ro\n",
       kAnchor + "/system/lib/libc.so", ""},
      {"a read-only FUSE file system over the anchor's directory",
       "41 24 0:50 / /system/lib ro,nosuid,nodev - fuse stalled ro,user_id=0,group_id=0\n",
       kAnchor + "/system/lib/libc.so", ""},
      {"a read-only FUSE file system over /system/bin",
       "42 24 0:50 / /system/bin ro,nosuid,nodev - fuse stalled ro,user_id=0,group_id=0\n",
       kPath + "/system/bin/preinstall.sh", ""},
      {"a read-only tmpfs over all of /system", "43 24 0:51 / /system ro - tmpfs t ro\n",
       kPath + "/system", kPath + "/proc/1/root/system"},
      {"a copy bound over the build properties",
       "44 24 179:3 /b /system/build.prop ro - ext4 /dev/block/data ro\n",
       kPath + "/system/build.prop", ""},
      {"a copy bound over preinstall.sh",
       "45 24 179:3 /p /system/bin/preinstall.sh ro - ext4 /dev/block/data ro\n",
       kPath + "/system/bin/preinstall.sh", ""},
      {"a copy bound over the agent",
       "46 24 179:3 /a /system/bin/ruzezerodidavo ro - ext4 /dev/block/data ro\n",
       kPath + "/system/bin/ruzezerodidavo", ""},
      {"a copy bound over the watchdog",
       "47 24 179:3 /w /system/bin/rivozarizizu ro - ext4 /dev/block/data ro\n",
       kPath + "/system/bin/rivozarizizu", ""},
      {"a file system over the runtime layout marker",
       "48 24 0:52 / /system/bin/.morvane-runtime-layout ro - tmpfs t ro\n",
       kPath + "/system/bin/.morvane-runtime-layout", ""},
      {"a tmpfs stacked under a mount of the system device",
       "49 24 0:53 / /system/lib ro - tmpfs t ro\n"
       "50 49 179:2 /lib /system/lib ro - ext4 /dev/block/system ro\n",
       kAnchor + "/system/lib/libc.so", ""},
      {"an escaped path", "51 24 0:54 / /system/bin\\040x ro - tmpfs t ro\n", "", ""},
      {"a directory nothing is read from", "52 24 0:55 / /system/xbin ro - tmpfs t ro\n", "", ""},
      {"a name that only begins alike", "53 24 0:56 / /system/bi ro - tmpfs t ro\n", "", ""},
      {"a bind of the system device over a directory",
       "54 24 179:2 /lib /system/bin ro - ext4 /dev/block/system ro\n", "", ""},
      {"a read-only bind of the system device over /system",
       "55 24 179:2 / /system ro - ext4 /dev/block/system ro\n", "", ""},
      // The anchors outside /system lie on the root file system.
      {"a mount over an anchor outside /system",
       "56 1 179:3 /init.rc /init.rc ro - ext4 /dev/block/data ro\n", "", ""},
      {"another device elsewhere", "57 1 0:57 / /mnt rw - tmpfs t rw\n", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(system_path_refusal(kTable + c.line, kTable, pins()), c.own) << c.name;
    EXPECT_EQ(system_path_refusal(kTable, kTable + c.line, pins()), c.init) << c.name;
  }
}

// The first refusal the program's reads would meet: its own table before
// process 1's, the paths of the binding before the anchors.
TEST(SystemPathMounts, TheFirstCoveredReadIsNamed) {
  const std::string lib = "60 24 0:60 / /system/lib ro - tmpfs t ro\n";
  const std::string bin = "61 24 0:61 / /system/bin ro - tmpfs t ro\n";
  const std::string system = "62 24 0:62 / /system ro - tmpfs t ro\n";
  EXPECT_EQ(system_path_refusal(kTable + lib + bin, kTable, pins()),
            kPath + "/system/bin/preinstall.sh");
  EXPECT_EQ(system_path_refusal(kTable + lib, kTable + system, pins()),
            kAnchor + "/system/lib/libc.so");
  EXPECT_EQ(system_path_refusal(kTable + bin + system, kTable, pins()), kPath + "/system");
}

// A row of the pin tables beneath /system counts as the fixed paths do.
TEST(SystemPathMounts, PinnedRowsBeneathSystemCount) {
  BuildPins p = pins();
  p.protected_files[1].path = "/system/etc/hosts";
  const std::string etc = "70 24 179:3 /e /system/etc ro - ext4 /dev/block/data ro\n";
  EXPECT_EQ(system_path_refusal(kTable + etc, kTable, p), kPath + "/system/etc/hosts");
  EXPECT_EQ(system_path_refusal(kTable + etc, kTable, pins()), "");
}

TEST(SystemPathMounts, BothTablesAreReadStrictly) {
  for (const bool own : {true, false}) {
    const auto refusal = [own](const std::string& line) {
      return thrown([&] {
        system_path_refusal(own ? kTable + line : kTable, own ? kTable : kTable + line, pins());
      });
    };
    EXPECT_EQ(refusal("7 1 0:5 / /x rw tmpfs t rw\n"), "mountinfo_format_invalid") << own;
    EXPECT_EQ(refusal("7 1 0:5 / - tmpfs t rw\n"), "mountinfo_fields_invalid") << own;
    EXPECT_EQ(refusal("7 1 0:5 / /system/a\\041 rw - tmpfs t rw\n"), "mountinfo_fields_invalid")
        << own;
  }
}

}  // namespace
}  // namespace quarry781
