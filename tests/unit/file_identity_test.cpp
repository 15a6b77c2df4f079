/*
 * Drives capture_file_identity over real files and checks either the recorded fields or the token
 * of the rule that refused. The fixture's file() makes a file with a chosen owner and mode, and
 * capture() reduces a call to its error text, so each rule is one comparison. Ownership is changed
 * freely, so the tests need root. The timestamp range check and the SHA-256 helper are tested
 * directly at the end.
 */
#include "fs/file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fs/sha256.h"
#include "fs_test_util.h"
#include "support/temp_dir.h"

namespace quarry781 {
namespace {

using test::thrown;

class CaptureIdentity : public ::testing::Test {
 protected:
  // The counter gives each call a new name, so no case inherits the owner, mode or links of an
  // earlier one.
  std::string file(const std::string& content, unsigned mode = 0644, uid_t uid = 0, gid_t gid = 0) {
    const std::string path = dir_.write("f" + std::to_string(counter_++), content, mode);
    EXPECT_EQ(::chown(path.c_str(), uid, gid), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);  // chown clears set-id bits
    return path;
  }
  // The defaults describe a file that passes with content of 1 to 64 bytes, root ownership and no
  // execute rule, so a test names only what it varies.
  std::string capture(const std::string& path, uint32_t max = 64,
                      FileOwnerRule rule = FileOwnerRule::Root, bool exec = false) {
    return thrown([&] { capture_file_identity(path, max, rule, exec); });
  }
  test::TempDir dir_;
  int counter_ = 0;
};

TEST_F(CaptureIdentity, FillsEveryFieldFromOneFstat) {
  const std::string path = file("hello", 04750);
  struct stat st;
  // Taken before the capture as the independent reference for device, inode and modification time.
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const FileIdentity id = capture_file_identity(path, 64, FileOwnerRule::Root, true);
  EXPECT_EQ(id.path, path);
  EXPECT_EQ(id.dev, static_cast<uint64_t>(st.st_dev));
  EXPECT_EQ(id.ino, static_cast<uint64_t>(st.st_ino));
  EXPECT_EQ(id.uid, 0u);
  EXPECT_EQ(id.gid, 0u);
  EXPECT_EQ(id.mode, 04750u);  // set-id bits stay in the mode
  EXPECT_EQ(id.size, 5u);
  EXPECT_EQ(id.sha256, sha256_hex("hello"));
  EXPECT_EQ(id.mtime_sec, static_cast<int64_t>(st.st_mtim.tv_sec));
  EXPECT_EQ(id.mtime_nsec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
}

TEST_F(CaptureIdentity, SizeAndTypeRules) {
  EXPECT_EQ(capture(file("")), "unsafe_regular_file");
  // The limit is inclusive: 64 bytes pass and 65 do not.
  EXPECT_EQ(capture(file(std::string(64, 'x'))), "<nothing thrown>");
  EXPECT_EQ(capture(file(std::string(65, 'x'))), "unsafe_regular_file");
  EXPECT_EQ(capture(dir_.mkdir("dir", 0755)), "unsafe_regular_file");
  // A read-only open of a FIFO without a writer blocks unless O_NONBLOCK is given, so a capture
  // that waited would hang here instead of failing.
  ASSERT_EQ(::mkfifo(dir_.join("fifo").c_str(), 0600), 0);
  EXPECT_EQ(capture(dir_.join("fifo")), "unsafe_regular_file");
}

TEST_F(CaptureIdentity, SecondHardLinkIsRefused) {
  const std::string path = file("x");
  // The second name raises the link count to 2, though content, owner and mode are still
  // acceptable.
  ASSERT_EQ(::link(path.c_str(), dir_.join("elsewhere").c_str()), 0);
  EXPECT_EQ(capture(path), "unsafe_regular_file");
}

TEST_F(CaptureIdentity, OwnerRules) {
  struct Case {
    uid_t uid;
    gid_t gid;
    bool root_ok;
    bool shell_or_system_ok;
  };
  // User and group are judged as a pair. Under the wider rule 0:2000 and 1000:1000 pass, while
  // 1000:0 and 0:1000 fail although each number appears in an accepted pair.
  const Case cases[] = {
      {0, 0, true, true},      {0, 2000, false, true},     {1000, 1000, false, true},
      {1000, 0, false, false}, {2000, 2000, false, false}, {0, 1000, false, false},
  };
  for (const Case& c : cases) {
    const std::string path = file("x", 0644, c.uid, c.gid);
    const auto expect = [](bool ok) { return ok ? "<nothing thrown>" : "file_owner_invalid"; };
    EXPECT_EQ(capture(path), expect(c.root_ok)) << c.uid << ":" << c.gid;
    EXPECT_EQ(capture(path, 64, FileOwnerRule::RootShellOrSystem), expect(c.shell_or_system_ok))
        << c.uid << ":" << c.gid;
  }
}

TEST_F(CaptureIdentity, ModeRules) {
  EXPECT_EQ(capture(file("x", 0644)), "<nothing thrown>");
  // 0664 sets the group write bit and 0646 the write bit for others; either one is enough for
  // refusal.
  EXPECT_EQ(capture(file("x", 0664)), "file_writable_by_non_owner");
  EXPECT_EQ(capture(file("x", 0646)), "file_writable_by_non_owner");
  // Only the owner holds an execute bit here, and that satisfies the rule.
  EXPECT_EQ(capture(file("x", 0744), 64, FileOwnerRule::Root, true), "<nothing thrown>");
  EXPECT_EQ(capture(file("x", 0644), 64, FileOwnerRule::Root, true), "file_not_executable");
  EXPECT_EQ(capture(file("x", 0600)), "<nothing thrown>");
}

TEST_F(CaptureIdentity, SymbolicLinkIsRefusedByTheOpen) {
  const std::string target = file("x");
  ASSERT_EQ(::symlink(target.c_str(), dir_.join("link").c_str()), 0);
  // rfind from position 0 tests for a prefix, which leaves the errno number and its text open.
  EXPECT_EQ(capture(dir_.join("link")).rfind("open " + dir_.join("link") + " (errno", 0), 0u);
}

// stat gives the nanoseconds as a long; on a 64-bit host a value that only
// its low 32 bits would make valid must still be refused.
TEST(TimestampNanoseconds, CheckedAtFullWidth) {
  struct Case {
    int64_t nsec;
    const char* outcome;
  };
  // Cut to 32 bits, 2^32 + 5 would become 5 and pass, and INT64_MIN would become 0. The valid
  // range is 0 to 999999999.
  const Case cases[] = {
      {0, "<nothing thrown>"},
      {999999999, "<nothing thrown>"},
      {1000000000, "file_timestamp_invalid"},
      {-1, "file_timestamp_invalid"},
      {(int64_t{1} << 32) + 5, "file_timestamp_invalid"},
      {(int64_t{1} << 32) + 999999999, "file_timestamp_invalid"},
      {INT64_MIN, "file_timestamp_invalid"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thrown([&] { checked_timestamp_nsec(c.nsec); }), c.outcome) << c.nsec;
  }
  EXPECT_EQ(checked_timestamp_nsec(123456789), 123456789u);
}

TEST(Sha256Hex, KnownDigestsInLowercase) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("new_agent_started\n").size(), 64u);
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace quarry781
