#include "fs/stable_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "fs/open_anchored.h"
#include "fs_test_util.h"
#include "support/temp_dir.h"

namespace quarry781 {
namespace {

using test::thrown;

class StableRead : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(StableRead, BoundIsInclusive) {
  const std::string path = dir_.write("f", std::string(100, 'x'));
  EXPECT_EQ(read_file_bounded(path, 100), std::string(100, 'x'));
  EXPECT_EQ(thrown([&] { read_file_bounded(path, 99); }), "invalid_file_size");
}

TEST_F(StableRead, EmptyFileReadsAsEmpty) {
  EXPECT_EQ(read_file_bounded(dir_.write("empty", ""), 64), "");
}

TEST_F(StableRead, NonRegularFilesAreRefused) {
  dir_.mkdir("dir");
  ASSERT_EQ(::mkfifo(dir_.join("fifo").c_str(), 0600), 0);
  EXPECT_EQ(thrown([&] { read_file_bounded(dir_.join("dir"), 64); }), "invalid_file_size");
  EXPECT_EQ(thrown([&] { read_file_bounded(dir_.join("fifo"), 64); }), "invalid_file_size");
}

TEST_F(StableRead, ReadsFromOffsetZeroWhateverTheCallerDid) {
  const std::string path = dir_.write("f", "0123456789");
  const UniqueFd fd = open_anchored(path, false, O_RDONLY);
  ASSERT_EQ(::lseek(fd.get(), 5, SEEK_SET), 5);
  EXPECT_EQ(read_whole_file(fd.get(), 64), "0123456789");
}

TEST_F(StableRead, HardLinksAndForeignOwnersAreTheCallersBusiness) {
  const std::string path = dir_.write("f", "abc", 0666);
  ASSERT_EQ(::link(path.c_str(), dir_.join("g").c_str()), 0);
  ASSERT_EQ(::chown(path.c_str(), 2000, 2000), 0);
  EXPECT_EQ(read_file_bounded(path, 64), "abc");
}

TEST_F(StableRead, SeekFailureOnAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const UniqueFd r(fds[0]);
  const UniqueFd w(fds[1]);
  // A pipe is not a regular file, so it is refused before the seek.
  EXPECT_EQ(thrown([&] { read_whole_file(r.get(), 64); }), "invalid_file_size");
}

// Another writer grows the file while it is read: the second fstat sees a
// different size. The reader is made slow by reading a large file whose
// writer keeps appending until the read has finished.
TEST_F(StableRead, FileAppendedDuringTheReadIsRefused) {
  const std::string path = dir_.write("grow", std::string(8 << 20, 'g'));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    while (!stop.load()) {
      if (::write(fd, "more", 4) != 4)
        break;
    }
    ::close(fd);
  });
  std::string outcome;
  for (int attempt = 0; attempt < 50 && outcome != "file_changed_while_reading"; ++attempt) {
    outcome = thrown([&] { read_file_bounded(path, 64u << 20); });
  }
  stop = true;
  writer.join();
  EXPECT_EQ(outcome, "file_changed_while_reading");
}

// A file truncated in place below its size during the read ends early.
TEST_F(StableRead, FileTruncatedDuringTheReadIsRefused) {
  const std::string path = dir_.write("shrink", std::string(8 << 20, 's'));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) {
      if (::truncate(path.c_str(), 1) != 0)
        break;
      if (::truncate(path.c_str(), 8 << 20) != 0)
        break;
    }
  });
  std::string outcome;
  for (int attempt = 0; attempt < 200; ++attempt) {
    outcome = thrown([&] { read_file_bounded(path, 64u << 20); });
    if (outcome == "read_truncated" || outcome == "file_changed_while_reading")
      break;
  }
  stop = true;
  writer.join();
  EXPECT_TRUE(outcome == "read_truncated" || outcome == "file_changed_while_reading") << outcome;
}

}  // namespace
}  // namespace quarry781
