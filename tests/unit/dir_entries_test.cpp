#include "fs/dir_entries.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quarry781 {
namespace {

std::multiset<std::string> list(int dir_fd, int* error_at_end = nullptr) {
  DirEntries entries = DirEntries::listing_of(dir_fd);
  EXPECT_TRUE(entries.valid());
  std::multiset<std::string> names;
  std::string name;
  while (entries.next_name(name))
    names.insert(name);
  if (error_at_end != nullptr) *error_at_end = errno;
  EXPECT_TRUE(entries.close());
  return names;
}

// Every name once, across several reads of the kernel's records (long
// names fill more than one buffer), and the caller's descriptor untouched:
// a second listing from it sees the same.
TEST(DirEntries, ListsEveryNameOnceOverSeveralReads) {
  test::TempDir dir;
  std::multiset<std::string> expected{".", ".."};
  for (int i = 0; i < 1500; ++i) {
    const std::string name = std::to_string(i) + std::string(40, 'n');
    dir.write(name, "");
    expected.insert(name);
  }
  const UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  int error = -1;
  EXPECT_EQ(list(fd.get(), &error), expected);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(list(fd.get()), expected);
}

TEST(DirEntries, InvalidWhenTheDirectoryCannotBeOpened) {
  test::TempDir dir;
  const UniqueFd file(::open(dir.write("f", "x").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(DirEntries::listing_of(file.get()).valid());
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_FALSE(DirEntries::listing_of(-1).valid());
  EXPECT_EQ(errno, EBADF);
}

// The descriptor list of a process that has been reaped reads as ENOENT,
// which the walks of /proc take for a disappearance.
TEST(DirEntries, ListingOfAReapedProcessFailsWithENOENT) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const UniqueFd fds(::open(("/proc/" + std::to_string(child) + "/fd").c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fds.valid());
  DirEntries entries = DirEntries::listing_of(fds.get());
  ASSERT_TRUE(entries.valid());
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  std::string name;
  EXPECT_FALSE(entries.next_name(name));
  EXPECT_EQ(errno, ENOENT);
}

TEST(DirEntries, CloseReportsOnce) {
  test::TempDir dir;
  const UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DirEntries entries = DirEntries::listing_of(fd.get());
  EXPECT_TRUE(entries.close());
  EXPECT_FALSE(entries.close());
}

}  // namespace
}  // namespace quarry781
