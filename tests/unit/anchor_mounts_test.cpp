// The baseline anchors beneath /system judged by the mount table alone.
#include "pins/anchor_mounts.h"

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
  return p;
}

const std::string kTable =
    "1 0 0:1 / / rw - rootfs rootfs rw\n"
    "24 1 179:2 / /system ro,nosuid,nodev - ext4 /dev/block/system ro\n"
    "30 1 179:3 / /data rw,nosuid,nodev - ext4 /dev/block/data rw\n";

TEST(AnchorMounts, AnchorsBeneathSystemLieOnlyOnTheSystemDevice) {
  const std::string libc = "/system/lib/libc.so";
  const struct {
    const char* name;
    std::string line;
    std::string covered;
  } cases[] = {
      {"the plain device", "", ""},
      {"a read-only copy from /data bound over the anchor",
       "40 24 179:3 /local/tmp/libc.so /system/lib/libc.so ro - ext4 /dev/block/data ro\n", libc},
      {"a read-only FUSE file system over its directory",
       "41 24 0:50 / /system/lib ro,nosuid,nodev - fuse stalled ro,user_id=0,group_id=0\n", libc},
      {"a read-only tmpfs over all of /system", "42 24 0:51 / /system ro - tmpfs t ro\n", libc},
      {"a tmpfs stacked under a mount of the system device",
       "43 24 0:52 / /system/lib ro - tmpfs t ro\n"
       "44 43 179:2 /lib /system/lib ro - ext4 /dev/block/system ro\n",
       libc},
      {"an escaped path", "45 24 0:53 / /system/lib\\040x ro - tmpfs t ro\n", ""},
      {"a directory without an anchor", "46 24 0:54 / /system/bin ro - tmpfs t ro\n", ""},
      {"a name that only begins alike", "47 24 0:55 / /system/li ro - tmpfs t ro\n", ""},
      {"a bind of the system device over the directory",
       "48 24 179:2 /lib /system/lib ro - ext4 /dev/block/system ro\n", ""},
      // The anchors outside /system lie on the root file system.
      {"a mount over an anchor outside /system",
       "49 1 179:3 /init.rc /init.rc ro - ext4 /dev/block/data ro\n", ""},
      {"another device elsewhere", "50 1 0:56 / /mnt rw - tmpfs t rw\n", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(anchor_on_other_device(kTable + c.line, pins()), c.covered) << c.name;
  }
}

TEST(AnchorMounts, TheTableIsReadStrictly) {
  EXPECT_EQ(thrown([] { anchor_on_other_device(kTable + "7 1 0:5 / /x rw tmpfs t rw\n", pins()); }),
            "mountinfo_format_invalid");
  EXPECT_EQ(thrown([] { anchor_on_other_device(kTable + "7 1 0:5 / - tmpfs t rw\n", pins()); }),
            "mountinfo_fields_invalid");
  EXPECT_EQ(thrown([] {
              anchor_on_other_device(kTable + "7 1 0:5 / /system/a\\041 rw - tmpfs t rw\n", pins());
            }),
            "mountinfo_fields_invalid");
}

}  // namespace
}  // namespace quarry781
