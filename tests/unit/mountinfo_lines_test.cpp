#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs_test_util.h"
#include "kernel_text/mount_table.h"

namespace quarry781 {
namespace {

using test::thrown;

constexpr MountinfoTokens kTokens = {"caller_no_separator", "caller_missing_fields"};

const std::string kRootLine = "1 0 0:14 / / rw,relatime - rootfs rootfs rw\n";
const std::string kSystemLine =
    "24 1 179:2 / /system ro,nosuid shared:3 - ext4 /dev/block/system ro,data=ordered\n";

// The mount points of every line, in table order.
std::vector<std::string> mount_points(const std::string& text) {
  std::vector<std::string> points;
  MountinfoLines lines(text, kTokens);
  for (MountinfoFields fields; lines.next(fields);)
    points.emplace_back(fields.mount_point);
  return points;
}

TEST(MountinfoLines, EveryLineInTableOrderWithItsFields) {
  EXPECT_EQ(mount_points(kRootLine + kSystemLine), (std::vector<std::string>{"/", "/system"}));
  // The last line feed is optional, as next_line reads lines.
  EXPECT_EQ(mount_points(kRootLine + kSystemLine.substr(0, kSystemLine.size() - 1)),
            (std::vector<std::string>{"/", "/system"}));
  EXPECT_TRUE(mount_points("").empty());

  MountinfoLines lines(kSystemLine, kTokens);
  MountinfoFields fields;
  ASSERT_TRUE(lines.next(fields));
  EXPECT_EQ(fields.mount_id, "24");
  EXPECT_EQ(fields.parent_id, "1");
  EXPECT_EQ(fields.device, "179:2");
  EXPECT_EQ(fields.root, "/");
  EXPECT_EQ(fields.mount_options, "ro,nosuid");
  EXPECT_EQ(fields.fs_type, "ext4");
  EXPECT_EQ(fields.source, "/dev/block/system");
  EXPECT_EQ(fields.super_options, "ro,data=ordered");
  EXPECT_FALSE(lines.next(fields));
}

TEST(MountinfoLines, TheFirstBadLineThrowsTheCallersToken) {
  const struct {
    const char* name;
    std::string text;
    std::string token;
  } cases[] = {
      {"no separator", kRootLine + "24 1 179:2 / /system ro ext4 x ro\n", "caller_no_separator"},
      {"five fields before it", kRootLine + "24 1 179:2 / /system - ext4 x ro\n",
       "caller_missing_fields"},
      {"two fields after it", "24 1 179:2 / /system ro - ext4 x\n" + kRootLine,
       "caller_missing_fields"},
      {"an empty line", kRootLine + "\n" + kSystemLine, "caller_no_separator"},
      {"bad after good lines", kRootLine + kSystemLine + "garbage\n", "caller_no_separator"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thrown([&] { mount_points(c.text); }), c.token) << c.name;
  }
}

TEST(MountinfoLines, TheSystemReadersKeepTheirOwnTokens) {
  EXPECT_EQ(thrown([&] { parse_system_mountinfo(kRootLine + "garbage\n"); }),
            kMountinfoTokens.no_separator);
  EXPECT_EQ(thrown([&] { parse_system_mountinfo("1 0 0:14 / / rw - rootfs\n"); }),
            kMountinfoTokens.missing_fields);
  EXPECT_EQ(std::string(kMountinfoTokens.no_separator), "mountinfo_format_invalid");
  EXPECT_EQ(std::string(kMountinfoTokens.missing_fields), "mountinfo_fields_invalid");
}

}  // namespace
}  // namespace quarry781
