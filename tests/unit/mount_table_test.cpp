#include "kernel_text/mount_table.h"

#include <stdio.h>

#include <gtest/gtest.h>

#include "env/proc_mounts.h"

#include "fs_test_util.h"

namespace quarry781 {
namespace {

using test::thrown;

// The number of optional fields such as shared:3 varies, so the lone "-" is what marks where type,
// source and super options begin.
const std::string kSystemLine =
    "24 1 179:2 / /system ro,nosuid,nodev,noatime,nodiratime shared:3 - ext4 /dev/block/system "
    "ro,seclabel,data=ordered\n";
const std::string kRootLine = "1 0 0:14 / / rw,relatime - rootfs rootfs rw\n";
// With no optional field, the separator comes directly after the sixth token.
const std::string kDataLine = "30 1 179:3 / /data rw,nosuid,nodev - ext4 /dev/block/data rw\n";

std::string verdict(const std::string& text) {
  return thrown([&] { parse_system_mountinfo(text); });
}

TEST(SystemMountinfo, RecordOfTheOneSystemLine) {
  const MountRecord record = parse_system_mountinfo(kRootLine + kSystemLine + kDataLine);
  EXPECT_EQ(record.device, "179:2");
  EXPECT_EQ(record.source, "/dev/block/system");
  EXPECT_EQ(record.fs_type, "ext4");
  EXPECT_EQ(record.mount_options, "ro,nosuid,nodev,noatime,nodiratime");
  EXPECT_EQ(record.super_options, "ro,seclabel,data=ordered");
  // The sum of ro 0x1, nosuid 0x2, nodev 0x4, noatime 0x400 and nodiratime 0x800.
  EXPECT_EQ(record.flags, 0xC07u);
  EXPECT_TRUE(record.read_only);
}

TEST(SystemMountinfo, TableRefusals) {
  struct Case {
    const char* name;
    std::string text;
    const char* token;
  };
  // One malformed line refuses the whole table, even when a good /system line stands before or
  // after it, so several cases pair kSystemLine with a bad neighbour. The format message covers a
  // line without a proper " - ", and the fields message covers too few tokens on either side of
  // it. Two /system lines are refused even when they are identical.
  const Case cases[] = {
      {"empty table", "", "system_mount_missing"},
      {"no /system line", kRootLine + kDataLine, "system_mount_missing"},
      {"escaped /system is another path", "5 1 8:1 / /system\\040x ro - ext4 a ro\n",
       "system_mount_missing"},
      {"last line lacks separator", kSystemLine + "31 1 8:1 / /x rw ext4 a rw",
       "mountinfo_format_invalid"},
      {"empty line between line feeds", kSystemLine + "\n" + kDataLine, "mountinfo_format_invalid"},
      {"tab instead of separator space", "24 1 8:1 / /system ro\t- ext4 a ro\n",
       "mountinfo_format_invalid"},
      {"five tokens before separator", kRootLine + "31 1 8:1 / /x - ext4 a rw\n" + kSystemLine,
       "mountinfo_fields_invalid"},
      {"two tokens after separator", kSystemLine + "31 1 8:1 / /x rw - ext4 a\n",
       "mountinfo_fields_invalid"},
      {"two identical /system lines", kSystemLine + kSystemLine,
       "system_mount_not_unique_or_rooted"},
      {"subdirectory root", "24 1 179:2 /sub /system ro - ext4 /dev/block/system ro\n",
       "system_mount_not_unique_or_rooted"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(verdict(c.text), c.token) << c.name;
}

// The flags come from the mount options alone, while read_only also looks at the super options.
// With "ro" and "ro,rw" the flags are 0x1 and read_only is still false. In "ro,rw" the later rw
// does not clear the 0x1 bit, so read_only cannot be derived from the flags.
TEST(SystemMountinfo, ReadOnlyNeedsRoAndNoRwInBothOptionTexts) {
  struct Case {
    const char* options;
    const char* super_options;
    MountOptions flags;
    bool read_only;
  };
  const Case cases[] = {
      {"ro,nosuid,nodev,noatime,nodiratime", "ro", 0xC07, true},
      {"ro,nosuid,nodev,noatime,nodiratime", "rw,data=ordered", 0xC07, false},
      {"ro", "ro,rw", 0x1, false},
      {"rw,relatime", "ro", 0x200000, false},
      {"ro,rw", "ro", 0x1, false},
      {"rox", "ro", 0x0, false},
      {"RO", "ro", 0x0, false},
  };
  for (const Case& c : cases) {
    const MountRecord record = parse_system_mountinfo(
        std::string("7 1 8:1 / /system ") + c.options + " - ext4 src " + c.super_options + "\n");
    EXPECT_EQ(record.flags, c.flags) << c.options << " / " << c.super_options;
    EXPECT_EQ(record.read_only, c.read_only) << c.options << " / " << c.super_options;
  }
}

TEST(SystemMountinfo, OptionalFieldsAndExtraSuffixTokensAreIgnored) {
  const MountRecord record = parse_system_mountinfo(
      "24 1 179:2 / /system ro shared:3 master:1 - ext4 /dev/block/system ro extra\r\n");
  // Neither of the two optional fields leaks into the options, and the carriage return sits behind
  // the ignored "extra" token, so both texts are exactly "ro".
  EXPECT_EQ(record.mount_options, "ro");
  EXPECT_EQ(record.super_options, "ro");
  EXPECT_TRUE(record.read_only);
}

TEST(MountPath, KernelEscapesAreDecodedAndNothingElse) {
  const struct {
    const char* text;
    bool accepted;
    const char* path;
  } cases[] = {
      {"/a\\040b", true, "/a b"},
      {"/t\\011x\\012y", true, "/t\tx\ny"},
      {"/back\\134slash", true, "/back\\slash"},
      {"/plain", true, "/plain"},
      {"", true, ""},
      {"/a\\041", false, ""},  // not an escape the kernel makes
      {"/a\\04", false, ""},   // cut short
      {"/a\\", false, ""},     // a lone backslash
      {"/a b", false, ""},     // a raw space
      {"/a\tb", false, ""},    // a raw tab
      {"/a\\0400", true, "/a 0"},
  };
  for (const auto& c : cases) {
    std::string path = "untouched";
    EXPECT_EQ(decode_mount_path(c.text, path), c.accepted) << c.text;
    EXPECT_EQ(path, c.accepted ? c.path : "untouched") << c.text;
  }
}

TEST(MountOptions, NamesAndSplitting) {
  EXPECT_EQ(parse_mount_options(""), 0u);
  EXPECT_EQ(parse_mount_options("ro,nosuid,nodev,noatime,nodiratime"), 0xC07u);
  EXPECT_EQ(parse_mount_options("noexec,sync,dirsync,relatime,strictatime,lazytime"),
            0x8u | 0x10u | 0x80u | 0x200000u | 0x1000000u | 0x2000000u);
  // Empty pieces between commas or after the last one are skipped, and rw has no bit of its own,
  // which leaves 0x1.
  EXPECT_EQ(parse_mount_options("rw,,ro,"), 0x1u);
  // A name must match as a whole and in lower case, so "ro=1" and "Ro" set nothing.
  EXPECT_EQ(parse_mount_options("ro=1,mode=755,Ro"), 0u);
  EXPECT_TRUE(has_mount_option("ro,noatime", "ro"));
  EXPECT_TRUE(has_mount_option("rw,noatime", "noatime"));
  // A plain substring search would find "ro" at the start of "rootcontext=x".
  EXPECT_FALSE(has_mount_option("rootcontext=x", "ro"));
  EXPECT_FALSE(has_mount_option("", "ro"));
  EXPECT_FALSE(has_mount_option("r,o", "ro"));
}

// find_mount_entry_in over a literal /proc/mounts table.
MountTableEntry entry_in(const std::string& table, const std::string& target) {
  // The stream reads from this buffer in place, so the copy has to live until fclose.
  std::string copy = table;
  FILE* stream = ::fmemopen(copy.data(), copy.size(), "r");
  // The empty table case below relies on fmemopen accepting a size of 0.
  if (stream == nullptr) throw std::runtime_error("fmemopen");
  // The stream is closed on both ways out, and the exception is passed on unchanged so that thrown
  // sees the parser's own message.
  try {
    MountTableEntry entry = find_mount_entry_in(stream, target);
    ::fclose(stream);
    return entry;
  } catch (...) {
    ::fclose(stream);
    throw;
  }
}

// The later /system line is rw, so a search that kept the last match would fail on source, flags
// and read_only alike. The flags 0x401 are ro 0x1 and noatime 0x400.
TEST(ProcMounts, FirstMatchingLineWins) {
  const std::string table =
      "rootfs / rootfs rw 0 0\n"
      "/dev/block/system /system ext4 ro,noatime 0 0\n"
      "/dev/other /system ext4 rw 0 0\n";
  const MountTableEntry entry = entry_in(table, "/system");
  EXPECT_EQ(entry.target, "/system");
  EXPECT_EQ(entry.mount_point, "/system");
  EXPECT_EQ(entry.source, "/dev/block/system");
  EXPECT_EQ(entry.flags, 0x401u);
  EXPECT_TRUE(entry.read_only);
}

// A missing /system line falls back to the root mount, and of two root lines the later counts:
// /dev/root, not rootfs. The entry keeps "/system" as its target and "/" as its mount point, so a
// caller can tell the fallback. /vendor gets no such fallback, and without a root line /system
// fails too.
TEST(ProcMounts, SystemFallsBackToTheLastRootLine) {
  const std::string table =
      "rootfs / rootfs rw 0 0\n"
      "/dev/block/data /data ext4 rw 0 0\n"
      "/dev/root / ext4 ro,relatime 0 0\n";
  const MountTableEntry entry = entry_in(table, "/system");
  EXPECT_EQ(entry.target, "/system");
  EXPECT_EQ(entry.mount_point, "/");
  EXPECT_EQ(entry.source, "/dev/root");
  EXPECT_TRUE(entry.read_only);
  EXPECT_EQ(thrown([&] { entry_in(table, "/vendor"); }), "mount_target_not_found");
  EXPECT_EQ(thrown([&] { entry_in("/dev/block/data /data ext4 rw 0 0\n", "/system"); }),
            "mount_target_not_found");
  EXPECT_EQ(thrown([&] { entry_in("", "/system"); }), "mount_target_not_found");
}

TEST(ProcMounts, MissingDumpAndPassStillGivesFourFields) {
  // The line without dump and pass still yields its entry; the next read
  // resumes at the unread text.
  const std::string table =
      "/dev/a /data ext4 rw\n"
      "/dev/block/system /system ext4 ro 0 0\n";
  EXPECT_EQ(entry_in(table, "/data").source, "/dev/a");
  EXPECT_EQ(entry_in(table, "/system").source, "/dev/block/system");
}

TEST(ProcMounts, ReadsTheKernelTable) {
  // This machine's own table has a root line at least.
  EXPECT_EQ(find_mount_entry("/").mount_point, "/");
  EXPECT_EQ(thrown([] { find_mount_entry("/no/such/mount/point"); }), "mount_target_not_found");
}

}  // namespace
}  // namespace quarry781
