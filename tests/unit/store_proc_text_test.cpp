// The kernel texts the store proofs read: maps lines, /proc/locks keys and
// lines, /proc entry names.
#include "kernel_text/proc_text.h"

#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include "kernel_text/decimal.h"
#include "kernel_text/text_tokens.h"

namespace quarry781 {
namespace {

TEST(MapsLine, DeviceIsReadAsNumbersOfTheKernelsMinimumWidth) {
  struct Case {
    const char* line;
    bool ok;
    uint32_t major_number;
    uint32_t minor_number;
    uint64_t inode;
  };
  const std::vector<Case> cases = {
      {"00400000-0040b000 r-xp 00000000 b3:03 131085   /data/x", true, 0xb3, 3, 131085},
      {"7f00-7f01 r--p 00000000 103:05 12 /nvme/file", true, 259, 5, 12},
      {"7f00-7f01 r--p 00000000 07:1a3 12", true, 7, 0x1a3, 12},
      {"7f00-7f01 rw-p 00000000 00:00 0 ", true, 0, 0, 0},
      {"7f00-7f01 rw-p 00000000 00:00 18446744073709551615", true, 0, 0, UINT64_MAX},
      {"7f00-7f01 rw-p 00000000 00:00 18446744073709551616", false, 0, 0, 0},
      {"7f00-7f01 r--p 00000000 B3:03 12", false, 0, 0, 0},   // uppercase
      {"7f00-7f01 r--p 00000000 b3:3 12", false, 0, 0, 0},    // below the width
      {"7f00-7f01 r--p 00000000 b303 12", false, 0, 0, 0},    // no colon
      {"7f00-7f01 r--p 00000000 b3:03 -1", false, 0, 0, 0},   // signed inode
      {"7f00-7f01 r--p 00000000 b3:03 +12", false, 0, 0, 0},  // signed inode
      {"7f00-7f01 r--p 00000000 b3:03", false, 0, 0, 0},      // no inode
      {"7F00-7f01 r--p 00000000 b3:03 12", false, 0, 0, 0},   // uppercase range
      {"7f00 r--p 00000000 b3:03 12", false, 0, 0, 0},        // no end
      {"7f00-7f01 r--q 00000000 b3:03 12", false, 0, 0, 0},   // neither shared nor private
      {"7f00-7f01 rw- 00000000 b3:03 12", false, 0, 0, 0},    // three permissions
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    MapsLine parsed;
    ASSERT_EQ(parse_maps_line(c.line, parsed), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(parsed.device_major, c.major_number) << c.line;
    EXPECT_EQ(parsed.device_minor, c.minor_number) << c.line;
    EXPECT_EQ(parsed.inode, c.inode) << c.line;
  }
}

TEST(FdinfoFlags, TheOneOctalFlagsLine) {
  const struct {
    const char* text;
    bool accepted;
    uint32_t flags;
  } cases[] = {
      {"pos:\t0\nflags:\t0100002\nmnt_id:\t23\n", true, 0100002},
      {"flags:\t02\n", true, 02},
      {"pos:\t0\nflags:\t0\nmnt_id:\t23\n", true, 0},
      {"pos:\t0\nflags:\t0100002\nflags:\t0\n", false, 0},     // twice
      {"pos:\t0\nflags:\t0100008\n", false, 0},                // not octal
      {"pos:\t0\nflags: 02\n", false, 0},                      // not a tab
      {"pos:\t0\nflags:\t02", false, 0},                       // no line end
      {"pos:\t0\nflags:\t\n", false, 0},                       // empty
      {"pos:\t0\nflags:\t077777777777\n", false, 0},           // beyond 32 bits
      {"pos:\t0\nflags:\t037777777777\n", true, 0xffffffffu},  // the kernel's 0 and 11 digits
      {"flags:\t026144022274\n", true, 026144022274u},
      {"flags:\t0037777777777\n", false, 0},  // a second leading zero: 13 digits
      {"pos:\t0\nmnt_id:\t23\n", false, 0},   // missing
      {"pos:\t0\nxflags:\t02\n", false, 0},   // another label
  };
  for (const auto& c : cases) {
    uint32_t flags = 7;
    EXPECT_EQ(parse_fdinfo_flags(c.text, flags), c.accepted) << c.text;
    EXPECT_EQ(flags, c.accepted ? c.flags : 7u) << c.text;
  }
}

TEST(FanotifyMarks, EveryMarkLineOfAGroup) {
  const std::string group =
      "pos:\t0\nflags:\t02\nmnt_id:\t17\nino:\t1038\n"
      "fanotify flags:0 event-flags:8000\n";
  std::vector<FanotifyMark> marks;
  ASSERT_TRUE(parse_fanotify_marks(group, marks));
  EXPECT_TRUE(marks.empty());
  ASSERT_TRUE(parse_fanotify_marks(
      group + "fanotify ino:3c51a sdev:fe00003 mflags:0 mask:20 ignored_mask:0 fhandle-bytes:8 "
              "fhandle-type:1 f_handle:1ac5030000000000\n"
              "fanotify mnt_id:1d mflags:0 mask:20 ignored_mask:0\n"
              "fanotify sdev:b300002 mflags:0 mask:20 ignored_mask:0\n",
      marks));
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[0].kind, FanotifyMark::Kind::Inode);
  EXPECT_EQ(marks[0].sdev, 0xfe00003u);
  EXPECT_EQ(marks[1].kind, FanotifyMark::Kind::Mount);
  EXPECT_EQ(marks[1].mount_id, 0x1du);
  EXPECT_EQ(marks[2].kind, FanotifyMark::Kind::FileSystem);
  EXPECT_EQ(marks[2].sdev, 0xb300002u);
  for (const char* bad : {"fanotify ino:3c51a mflags:0\n", "fanotify ino:3C51A sdev:1\n",
                          "fanotify mnt_id: mflags:0\n", "fanotify something:1\n",
                          "fanotify ino:1 sdev:1ffffffff\n"}) {
    std::vector<FanotifyMark> untouched(1);
    EXPECT_FALSE(parse_fanotify_marks(group + bad, untouched)) << bad;
    EXPECT_EQ(untouched.size(), 1u) << bad;
  }
}

TEST(MapsLine, RangeAndSharedWritableMappings) {
  MapsLine parsed;
  ASSERT_TRUE(parse_maps_line("00400000-0040b000 rw-s 00000000 00:05 12 /dev/block/x", parsed));
  EXPECT_EQ(parsed.start, 0x400000u);
  EXPECT_EQ(parsed.end, 0x40b000u);
  EXPECT_TRUE(parsed.shared_writable);
  for (const char* line : {"7f00-7f01 r--s 00000000 00:05 12", "7f00-7f01 rw-p 00000000 00:05 12",
                           "7f00-7f01 -w-p 00000000 00:05 12"}) {
    ASSERT_TRUE(parse_maps_line(line, parsed)) << line;
    EXPECT_FALSE(parsed.shared_writable) << line;
  }
  ASSERT_TRUE(parse_maps_line("ffffffffffff0000-ffffffffffffffff -w-s 00000000 00:05 12", parsed));
  EXPECT_TRUE(parsed.shared_writable);
  EXPECT_EQ(parsed.end, UINT64_MAX);
}

TEST(LockKey, IsTheProcLocksForm) {
  EXPECT_EQ(lock_key(makedev(179, 3), 131083), "b3:03:131083");
  EXPECT_EQ(lock_key(makedev(259, 0x123), 5), "103:123:5");
  EXPECT_EQ(lock_key(makedev(7, 1), 18446744073709551615ull), "07:01:18446744073709551615");
}

TEST(LeadingTokens, AreWhatFormattedExtractionGives) {
  EXPECT_EQ(leading_tokens("1: FLOCK  ADVISORY  WRITE 412 b3:03:131083 0 EOF", 6),
            (std::vector<std::string>{"1:", "FLOCK", "ADVISORY", "WRITE", "412", "b3:03:131083"}));
  EXPECT_EQ(leading_tokens("  \t a  b", 6), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(leading_tokens("   ", 6).empty());
}

TEST(DecimalName, DigitsOnlyWithinRange) {
  uint64_t value = 7;
  EXPECT_TRUE(parse_decimal("0", value));
  EXPECT_EQ(value, 0u);
  EXPECT_TRUE(parse_decimal("18446744073709551615", value));
  EXPECT_EQ(value, UINT64_MAX);
  for (const char* bad : {"", "18446744073709551616", "-1", "+1", " 1", "1 ", "self", "1a"}) {
    EXPECT_FALSE(parse_decimal(bad, value)) << bad;
  }
}

TEST(SplitLines, LikeAStreamLineReader) {
  EXPECT_EQ(split_pieces("a\nb\n", '\n'), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(split_pieces("a\n\nb", '\n'), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(split_pieces("", '\n').empty());
}

TEST(ProcLocks, OnlyOurExclusiveFlockOnTheFile) {
  const std::string key = "b3:03:131083";
  const std::string own = "1: FLOCK  ADVISORY  WRITE 412 b3:03:131083 0 EOF\n";
  struct Case {
    const char* name;
    std::string locks;
    bool only_own;
  };
  const std::vector<Case> cases = {
      {"own flock alone", own, true},
      {"without the last line feed", own.substr(0, own.size() - 1), true},
      {"among locks of other files",
       "1: POSIX  ADVISORY  WRITE 9 b3:03:131084 0 EOF\n" + own +
           "3: FLOCK  ADVISORY  WRITE 9 b3:04:131083 0 EOF\n",
       true},
      {"a blocked request holds nothing",
       own + "1: -> FLOCK  ADVISORY  WRITE 413 " + key + " 0 EOF\n", true},
      {"no lock", "", false},
      {"shared flock", "1: FLOCK  ADVISORY  READ  412 " + key + " 0 EOF\n", false},
      {"another process's flock", "1: FLOCK  ADVISORY  WRITE 413 " + key + " 0 EOF\n", false},
      {"our flock twice", own + own, false},
      {"a POSIX lock beside it", own + "2: POSIX  ADVISORY  WRITE 413 " + key + " 0 EOF\n", false},
      {"an OFD lock beside it", own + "2: OFDLCK ADVISORY  READ  -1 " + key + " 0 EOF\n", false},
      {"a lease beside it", own + "2: LEASE  ACTIVE    READ  413 " + key + " 0 EOF\n", false},
      {"another file only", "1: FLOCK  ADVISORY  WRITE 412 b3:03:1310830 0 EOF\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(own_flock_is_the_only_lock(c.locks, key, "412"), c.only_own) << c.name;
  }
}

TEST(ProcLocks, NoLockOrLeaseOnTheFile) {
  const std::string key = "b3:03:131083";
  struct Case {
    const char* name;
    std::string locks;
    bool none;
  };
  const std::vector<Case> cases = {
      {"no lock at all", "", true},
      {"locks of other files only",
       "1: POSIX  ADVISORY  WRITE 9 b3:03:131084 0 EOF\n"
       "2: FLOCK  ADVISORY  WRITE 9 b3:04:131083 0 EOF\n",
       true},
      {"a blocked request holds nothing", "1: -> FLOCK  ADVISORY  WRITE 413 " + key + " 0 EOF\n",
       true},
      {"a flock", "1: FLOCK  ADVISORY  WRITE 412 " + key + " 0 EOF\n", false},
      {"a POSIX lock", "1: POSIX  ADVISORY  READ  413 " + key + " 0 EOF\n", false},
      {"an OFD lock", "1: OFDLCK ADVISORY  WRITE -1 " + key + " 0 EOF\n", false},
      {"a lease", "1: LEASE  ACTIVE    WRITE 413 " + key + " 0 EOF\n", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(no_lock_on(c.locks, key), c.none) << c.name;
}

}  // namespace
}  // namespace quarry781
