/*
 * Checks that whole-file reads and streamed digests return exactly the content of a regular file
 * within a bound, and refuse other file types, larger files and files that change meanwhile. The
 * plain cases compare a result or an exception token. The race cases go through
 * read_while_changing, which sets a writer thread against repeated reads; the digest tests pass
 * their own reader to it. Both forms are held to the same tokens.
 */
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
#include "fs/sha256.h"
#include "fs_test_util.h"
#include "support/temp_dir.h"

namespace quarry781 {
namespace {

using test::thrown;

// Reads the file again and again while another thread changes it, until
// the read is refused in one of the expected ways or ten seconds pass. The
// writer has made its first change before the first read.
std::string read_while_changing(
    const std::string& path, const std::function<bool()>& change_once,
    const std::vector<std::string>& expected,
    const std::function<void(int)>& read = [](int fd) { read_whole_file(fd, 64u << 20); }) {
  std::atomic<bool> stop{false};
  std::atomic<bool> started{false};
  std::thread writer([&] {
    while (!stop.load()) {
      // A failed change ends the writer. The started flag is set after the loop too, so the wait
      // below ends even if the very first change fails.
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
    // Each attempt opens the path afresh. An attempt that falls between two changes may succeed or
    // end in another way; it is not in the expected list, so the loop tries again.
    outcome = thrown([&] { read(open_anchored(path, false, O_RDONLY).get()); });
    if (std::find(expected.begin(), expected.end(), outcome) != expected.end()) break;
  }
  // The writer uses the caller's descriptors and path through change_once, so it must have ended
  // before this returns.
  stop = true;
  writer.join();
  // When time runs out this is the outcome of the last attempt, which then fails the caller's
  // comparison.
  return outcome;
}

class StableRead : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(StableRead, BoundIsInclusive) {
  const std::string path = dir_.write("f", std::string(100, 'x'));
  EXPECT_EQ(read_file_bounded(path, 100), std::string(100, 'x'));
  // The file has 100 bytes: a bound of 100 accepts it and 99 does not.
  EXPECT_EQ(thrown([&] { read_file_bounded(path, 99); }), "invalid_file_size");
}

TEST_F(StableRead, EmptyFileReadsAsEmpty) {
  EXPECT_EQ(read_file_bounded(dir_.write("empty", ""), 64), "");
}

TEST_F(StableRead, NonRegularFilesAreRefused) {
  dir_.mkdir("dir");
  ASSERT_EQ(::mkfifo(dir_.join("fifo").c_str(), 0600), 0);
  EXPECT_EQ(thrown([&] { read_file_bounded(dir_.join("dir"), 64); }), "invalid_file_size");
  // No process has the FIFO open for writing, so a blocking open would wait here for ever; the
  // refusal also shows that the open does not wait.
  EXPECT_EQ(thrown([&] { read_file_bounded(dir_.join("fifo"), 64); }), "invalid_file_size");
}

TEST_F(StableRead, ReadsFromOffsetZeroWhateverTheCallerDid) {
  const std::string path = dir_.write("f", "0123456789");
  const UniqueFd fd = open_anchored(path, false, O_RDONLY);
  // Without a return to the start, the read would give only "56789".
  ASSERT_EQ(::lseek(fd.get(), 5, SEEK_SET), 5);
  EXPECT_EQ(read_whole_file(fd.get(), 64), "0123456789");
}

TEST_F(StableRead, HardLinksAndForeignOwnersAreTheCallersBusiness) {
  const std::string path = dir_.write("f", "abc", 0666);
  ASSERT_EQ(::link(path.c_str(), dir_.join("g").c_str()), 0);
  // Giving the file to another user needs privilege, so the test has to run as root or with
  // CAP_CHOWN.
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
  // 8 MiB make the read long enough for appends to fall into it. At 4 bytes each, the file needs
  // 14680064 appends to reach the reader's 64 MiB bound.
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
  // The writer cuts the file to 1 byte and stretches it back to 8 MiB. A read that meets the short
  // phase either runs out of data or finds the size changed, hence two accepted tokens.
  const std::string path = dir_.write("shrink", std::string(8 << 20, 's'));
  const std::string outcome = read_while_changing(
      path,
      [&] { return ::truncate(path.c_str(), 1) == 0 && ::truncate(path.c_str(), 8 << 20) == 0; },
      {"read_truncated", "file_changed_while_reading"});
  EXPECT_TRUE(outcome == "read_truncated" || outcome == "file_changed_while_reading") << outcome;
}

// The streamed digest is the digest of what the whole read returns, at the
// edges of its read buffer too, from offset 0 whatever the caller did.
TEST_F(StableRead, StreamedDigestEqualsDigestOfTheWholeRead) {
  // One byte below, at and above 65536, and three full buffers with a rest of 17 bytes (196625).
  for (const size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537},
                            size_t{3 * 65536 + 17}}) {
    std::string content(size, '\0');
    // Neighbouring bytes differ, so a lost or repeated byte changes the digest. For size 65537 the
    // first two bytes are 1 and 132.
    for (size_t i = 0; i < size; ++i)
      content[i] = static_cast<char>(i * 131 + size);
    const UniqueFd fd =
        open_anchored(dir_.write("f" + std::to_string(size), content), false, O_RDONLY);
    (void)::lseek(fd.get(), static_cast<off_t>(size / 2), SEEK_SET);
    EXPECT_EQ(sha256_of_whole_file(fd.get(), 1u << 20), sha256_hex(content)) << size;
    // The bound now equals the size, even 0 for the empty file. The call before has already read
    // this descriptor, so this one must start again from offset 0 as well.
    EXPECT_EQ(sha256_of_whole_file(fd.get(), static_cast<uint32_t>(size)), sha256_hex(content));
  }
}

// Both forms refuse the same inputs with the same tokens.
TEST_F(StableRead, StreamedDigestRefusesAsTheWholeRead) {
  dir_.mkdir("dir");
  ASSERT_EQ(::mkfifo(dir_.join("fifo").c_str(), 0600), 0);
  const std::string big = dir_.write("big", std::string(100, 'x'));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const UniqueFd r(fds[0]);
  const UniqueFd w(fds[1]);
  struct Case {
    const char* name;
    // A function and not a number, so each path is opened only when its case runs.
    std::function<int()> fd;
    uint32_t max;
  };
  // Owns the descriptors that open_path hands out as plain numbers; without it each would be
  // closed before the case could use it.
  std::vector<UniqueFd> opened;
  const auto open_path = [&](const std::string& path) {
    // The second argument is true for the directory case alone.
    opened.push_back(open_anchored(path, path == dir_.join("dir"), O_RDONLY));
    return opened.back().get();
  };
  const Case cases[] = {
      {"above the bound", [&] { return open_path(big); }, 99},
      {"directory", [&] { return open_path(dir_.join("dir")); }, 64},
      {"fifo", [&] { return open_path(dir_.join("fifo")); }, 64},
      {"pipe", [&] { return r.get(); }, 64},
  };
  for (const Case& c : cases) {
    // Opened once and given to both forms, so they judge the very same descriptor.
    const int fd = c.fd();
    EXPECT_EQ(thrown([&] { sha256_of_whole_file(fd, c.max); }), "invalid_file_size") << c.name;
    EXPECT_EQ(thrown([&] { read_whole_file(fd, c.max); }), "invalid_file_size") << c.name;
  }
}

TEST_F(StableRead, StreamedDigestOfAFileAppendedOrTruncatedMeanwhileIsRefused) {
  // Takes the place of the default reader and keeps its 64 MiB bound, so the two forms face the
  // same race.
  const auto digest = [](int fd) { sha256_of_whole_file(fd, 64u << 20); };
  const std::string grow = dir_.write("grow", std::string(8 << 20, 'g'));
  const UniqueFd append(::open(grow.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(append.valid());
  EXPECT_EQ(read_while_changing(
                grow, [&] { return ::write(append.get(), "more", 4) == 4; },
                {"file_changed_while_reading"}, digest),
            "file_changed_while_reading");

  const std::string shrink = dir_.write("shrink", std::string(8 << 20, 's'));
  const std::string outcome = read_while_changing(
      shrink,
      [&] {
        return ::truncate(shrink.c_str(), 1) == 0 && ::truncate(shrink.c_str(), 8 << 20) == 0;
      },
      {"read_truncated", "file_changed_while_reading"}, digest);
  EXPECT_TRUE(outcome == "read_truncated" || outcome == "file_changed_while_reading") << outcome;
}

}  // namespace
}  // namespace quarry781
