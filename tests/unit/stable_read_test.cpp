#include "fs/stable_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "fs/open_anchored.h"
#include "fs_test_util.h"
#include "support/temp_dir.h"

namespace quarry781 {
namespace {

using test::thrown;

// Reads the file again and again while another thread changes it, until
// the read is refused in one of the expected ways or ten seconds pass. The
// writer has made its first change before the first read.
std::string read_while_changing(const std::string& path, const std::function<bool()>& change_once,
                                const std::vector<std::string>& expected) {
  std::atomic<bool> stop{false};
  std::atomic<bool> started{false};
  std::thread writer([&] {
    while (!stop.load()) {
      if (!change_once()) break;
      started = true;
    }
    started = true;
  });
  while (!started.load())
    std::this_thread::yield();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string outcome;
  while (std::chrono::steady_clock::now() < deadline) {
    outcome = thrown([&] { read_file_bounded(path, 64u << 20); });
    if (std::find(expected.begin(), expected.end(), outcome) != expected.end()) break;
  }
  stop = true;
  writer.join();
  return outcome;
}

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

TEST_F(StableRead, PipeIsNotARegularFile) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const UniqueFd r(fds[0]);
  const UniqueFd w(fds[1]);
  // A pipe is not a regular file, so it is refused before the seek.
  EXPECT_EQ(thrown([&] { read_whole_file(r.get(), 64); }), "invalid_file_size");
}

// Another writer grows the file while it is read: the second fstat sees a
// different size, although the appended bytes are never read.
TEST_F(StableRead, FileAppendedDuringTheReadIsRefused) {
  const std::string path = dir_.write("grow", std::string(8 << 20, 'g'));
  const UniqueFd append(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(append.valid());
  const std::string outcome = read_while_changing(
      path, [&] { return ::write(append.get(), "more", 4) == 4; }, {"file_changed_while_reading"});
  EXPECT_EQ(outcome, "file_changed_while_reading");
}

// A file truncated in place during the read ends early, or shows another
// size afterwards.
TEST_F(StableRead, FileTruncatedDuringTheReadIsRefused) {
  const std::string path = dir_.write("shrink", std::string(8 << 20, 's'));
  const std::string outcome = read_while_changing(
      path,
      [&] { return ::truncate(path.c_str(), 1) == 0 && ::truncate(path.c_str(), 8 << 20) == 0; },
      {"read_truncated", "file_changed_while_reading"});
  EXPECT_TRUE(outcome == "read_truncated" || outcome == "file_changed_while_reading") << outcome;
}

}  // namespace
}  // namespace quarry781
