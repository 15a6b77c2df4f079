#include "fs/read_to_end.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs/unique_fd.h"
#include "support/temp_dir.h"

namespace quarry781 {
namespace {

UniqueFd open_read(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

std::string pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i)
    text[i] = static_cast<char>('a' + i % 23);
  return text;
}

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void write_all(int fd, const std::string& text) {
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(ReadToEnd, TheBoundIsInclusiveAtEverySizeAroundAChunk) {
  test::TempDir dir;
  for (const size_t size : {0u, 1u, 4095u, 4096u, 4097u, 8192u, 10000u}) {
    const std::string content = pattern(size);
    const std::string path = dir.write("f" + std::to_string(size), content);
    struct Case {
      uint32_t max;
      TextEnd end;
    };
    std::vector<Case> cases = {{static_cast<uint32_t>(size), TextEnd::Whole},
                               {static_cast<uint32_t>(size) + 1, TextEnd::Whole}};
    if (size > 0) cases.push_back({static_cast<uint32_t>(size) - 1, TextEnd::TooLarge});
    for (const Case& c : cases) {
      const UniqueFd fd = open_read(path);
      ASSERT_TRUE(fd.valid());
      const BoundedText text = read_text_to_end(fd.get(), c.max);
      EXPECT_EQ(text.end, c.end) << size << " within " << c.max;
      // A refused read hands nothing out, not a prefix.
      EXPECT_EQ(text.content, c.end == TextEnd::Whole ? content : "") << size << " " << c.max;
    }
  }
}

TEST(ReadToEnd, PiecesComeInOrderWithinTheChunkAndNeverPastTheCap) {
  test::TempDir dir;
  const std::string content = pattern(10000);
  const std::string path = dir.write("f", content);
  struct Case {
    uint64_t cap;
    size_t chunk;
    ReadStop stop;
  };
  for (const Case& c : {Case{20000, 4096, ReadStop::EndOfFile}, Case{10000, 4096, ReadStop::Cap},
                        Case{10001, 3000, ReadStop::EndOfFile}, Case{9999, 7, ReadStop::Cap},
                        Case{0, 4096, ReadStop::Cap}}) {
    const UniqueFd fd = open_read(path);
    char chunk[4096];
    std::string seen;
    size_t largest = 0;
    const ReadCount count =
        read_up_to(fd.get(), c.cap, chunk, c.chunk, [&](const char* b, size_t n) {
          EXPECT_EQ(b, chunk);
          largest = std::max(largest, n);
          seen.append(b, n);
        });
    const size_t expected = static_cast<size_t>(std::min<uint64_t>(c.cap, content.size()));
    EXPECT_EQ(count.stop, c.stop) << c.cap;
    EXPECT_EQ(count.bytes, expected) << c.cap;
    EXPECT_EQ(seen, content.substr(0, expected)) << c.cap;
    EXPECT_LE(largest, c.chunk) << c.cap;
  }
}

TEST(ReadToEnd, StopsAtTheCapWithoutAskingForMore) {
  // The writer stays open: one read past the cap would block for ever.
  Pipe pipe = make_pipe();
  write_all(pipe.write_end.get(), "0123456789");
  char chunk[64];
  std::string seen;
  const ReadCount count = read_up_to(pipe.read_end.get(), 10, chunk, sizeof chunk,
                                     [&](const char* b, size_t n) { seen.append(b, n); });
  EXPECT_EQ(count.stop, ReadStop::Cap);
  EXPECT_EQ(seen, "0123456789");

  write_all(pipe.write_end.get(), "abcdef");
  std::string buffer(6, '\0');
  EXPECT_EQ(fill_up_to(pipe.read_end.get(), buffer.data(), buffer.size()).stop, ReadStop::Cap);
  EXPECT_EQ(buffer, "abcdef");

  // Five bytes past a bound of four are seen as too many at the fifth.
  write_all(pipe.write_end.get(), "vwxyz");
  EXPECT_EQ(read_text_to_end(pipe.read_end.get(), 4).end, TextEnd::TooLarge);
}

TEST(ReadToEnd, FillPlacesShortReadsOneAfterAnotherAndStopsAtEndOfFile) {
  Pipe pipe = make_pipe();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pipe.read_end.reset();
    // Three writes: the reader sees them as separate short reads.
    for (const char* piece : {"one,", "two,", "three"}) {
      if (::write(pipe.write_end.get(), piece, strlen(piece)) < 0) ::_exit(1);
      ::usleep(20000);
    }
    ::_exit(0);
  }
  pipe.write_end.reset();
  std::string buffer(64, '.');
  const ReadCount count = fill_up_to(pipe.read_end.get(), buffer.data(), buffer.size());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(count.stop, ReadStop::EndOfFile);
  EXPECT_EQ(count.bytes, 13u);
  EXPECT_EQ(buffer.substr(0, 13), "one,two,three");
}

volatile sig_atomic_t interruptions = 0;

void count_interruption(int) {
  interruptions = interruptions + 1;
}

TEST(ReadToEnd, AnInterruptedReadIsRetried) {
  struct sigaction action = {};
  action.sa_handler = count_interruption;  // no SA_RESTART: the read fails with EINTR
  struct sigaction previous;
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  Pipe pipe = make_pipe();
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pipe.read_end.reset();
    ::usleep(100000);  // the parent waits in its read by now
    ::kill(parent, SIGUSR1);
    ::usleep(50000);
    const bool wrote = ::write(pipe.write_end.get(), "late", 4) == 4;
    ::_exit(wrote ? 0 : 1);
  }
  pipe.write_end.reset();
  const BoundedText text = read_text_to_end(pipe.read_end.get(), 64);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(::sigaction(SIGUSR1, &previous, nullptr), 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(interruptions, 1);
  EXPECT_EQ(text.end, TextEnd::Whole);
  EXPECT_EQ(text.content, "late");
}

TEST(ReadToEnd, AFailedReadGivesItsErrno) {
  test::TempDir dir;
  const UniqueFd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory.valid());
  const BoundedText text = read_text_to_end(directory.get(), 64);
  EXPECT_EQ(text.end, TextEnd::Failed);
  EXPECT_EQ(text.error, EISDIR);
  char buffer[8];
  const ReadCount count = fill_up_to(-1, buffer, sizeof buffer);
  EXPECT_EQ(count.stop, ReadStop::Failed);
  EXPECT_EQ(count.error, EBADF);
}

}  // namespace
}  // namespace quarry781
