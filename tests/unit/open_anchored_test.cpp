/*
 * Checks an open that takes an absolute path, follows no symbolic link in the final or an
 * intermediate component and returns a close-on-exec descriptor. The tests work on a temporary
 * tree holding d/file. A malformed path gives invalid_path, while a refusal by the kernel gives
 * "open ", the whole path and the errno text, whichever component failed.
 */
#include "fs/open_anchored.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fs_test_util.h"
#include "support/temp_dir.h"

namespace quarry781 {
namespace {

using test::errno_suffix;
using test::thrown;

class OpenAnchored : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.mkdir("d");
    dir_.write("d/file", "content");
  }
  test::TempDir dir_;
};

TEST_F(OpenAnchored, OpensFilesAndDirectories) {
  const UniqueFd file = open_anchored(dir_.join("d/file"), false, O_RDONLY);
  struct stat st;
  ASSERT_EQ(::fstat(file.get(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_NE(::fcntl(file.get(), F_GETFD) & FD_CLOEXEC, 0);

  // The second argument demands a directory; flags of 0 mean read-only.
  const UniqueFd dir = open_anchored(dir_.join("d"), true, 0);
  ASSERT_EQ(::fstat(dir.get(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Passing false does not demand a regular file, whereas true does refuse one, as the ENOTDIR case
// for d/file shows.
TEST_F(OpenAnchored, DirectoryOpensAsAFileTooAndReadWriteIsHonoured) {
  EXPECT_TRUE(open_anchored(dir_.join("d"), false, O_RDONLY).valid());
  const UniqueFd rw = open_anchored(dir_.join("d/file"), false, O_RDWR);
  EXPECT_EQ(::fcntl(rw.get(), F_GETFL) & O_ACCMODE, O_RDWR);
}

TEST_F(OpenAnchored, ShortestPathOpens) {
  // "/a" is the shortest accepted shape; on this machine "/tmp" stands in.
  EXPECT_TRUE(open_anchored("/tmp", true, 0).valid());
}

TEST_F(OpenAnchored, MalformedPathsAreRefusedBeforeAnyOpen) {
  // Paths such as d//file and d/../d/file name an existing file that the kernel would open, so
  // only a check of the text can refuse them.
  for (const std::string& path :
       {std::string(""), std::string("/"), dir_.join("d/"), dir_.join("d//file"),
        dir_.join("d/./file"), dir_.join("d/../d/file"), dir_.join("d/fi\nle"),
        std::string("relative/path")}) {
    EXPECT_EQ(thrown([&] { open_anchored(path, false, O_RDONLY); }), "invalid_path") << path;
  }
}

TEST_F(OpenAnchored, FinalSymbolicLinkIsRefusedNamingTheWholePath) {
  ASSERT_EQ(::symlink("file", dir_.join("d/link").c_str()), 0);
  const std::string path = dir_.join("d/link");
  EXPECT_EQ(thrown([&] { open_anchored(path, false, O_RDONLY); }),
            "open " + path + errno_suffix(ELOOP));
}

// Linux answers ENOTDIR, not ELOOP, when a link is opened with O_DIRECTORY and O_NOFOLLOW
// together, so the errno differs from that of a final link.
TEST_F(OpenAnchored, IntermediateSymbolicLinkIsRefusedNamingTheWholePath) {
  ASSERT_EQ(::symlink("d", dir_.join("dl").c_str()), 0);
  const std::string path = dir_.join("dl/file");
  EXPECT_EQ(thrown([&] { open_anchored(path, false, O_RDONLY); }),
            "open " + path + errno_suffix(ENOTDIR));
}

TEST_F(OpenAnchored, FileAsIntermediateComponentAndMissingFileFail) {
  const std::string through_file = dir_.join("d/file/x");
  EXPECT_EQ(thrown([&] { open_anchored(through_file, false, O_RDONLY); }),
            "open " + through_file + errno_suffix(ENOTDIR));
  const std::string missing = dir_.join("d/missing");
  EXPECT_EQ(thrown([&] { open_anchored(missing, false, O_RDONLY); }),
            "open " + missing + errno_suffix(ENOENT));
  EXPECT_EQ(thrown([&] { open_anchored(dir_.join("d/file"), true, 0); }),
            "open " + dir_.join("d/file") + errno_suffix(ENOTDIR));
}

// A plain read-only open of a FIFO waits for a writer, and there is none here, so a blocking open
// would hang the test instead of failing it.
TEST_F(OpenAnchored, FifoOpensWithoutBlocking) {
  ASSERT_EQ(::mkfifo(dir_.join("d/fifo").c_str(), 0600), 0);
  EXPECT_TRUE(open_anchored(dir_.join("d/fifo"), false, O_RDONLY).valid());
}

// A 4095-byte path passes the shape check and reaches the kernel, which
// refuses a component longer than NAME_MAX; 4096 bytes never gets there.
TEST_F(OpenAnchored, PathLengthLimit) {
  std::string path = dir_.path();
  // The extra 1 is for the slash: a directory path of 20 bytes gets 4074 letters, and 20 + 1 +
  // 4074 is 4095.
  path += "/" + std::string(4095 - path.size() - 1, 'n');
  ASSERT_EQ(path.size(), 4095u);
  EXPECT_EQ(thrown([&] { open_anchored(path, false, O_RDONLY); }),
            "open " + path + errno_suffix(ENAMETOOLONG));
  EXPECT_EQ(thrown([&] { open_anchored(path + "n", false, O_RDONLY); }), "invalid_path");
}

TEST_F(OpenAnchored, LeavesNoDescriptorBehindOnFailure) {
  // dup returns the lowest free descriptor number, so getting the same number before and after
  // shows that nothing stayed open.
  const int probe_before = ::dup(0);
  ::close(probe_before);
  // The directories above "missing" exist, so the walk fails only after it has got part of the
  // way.
  EXPECT_NE(thrown([&] { open_anchored(dir_.join("d/missing/x"), false, O_RDONLY); }), "");
  const int probe_after = ::dup(0);
  ::close(probe_after);
  EXPECT_EQ(probe_before, probe_after);
}

}  // namespace
}  // namespace quarry781
