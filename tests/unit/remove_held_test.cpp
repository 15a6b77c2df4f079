#include "fs/remove_held.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs/unique_fd.h"
#include "fs_test_util.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace quarry781 {
namespace {

using test::names_in;

std::vector<std::string> held_names(const std::string& holding) {
  std::vector<std::string> held;
  for (const std::string& name : names_in(holding))
    if (name.rfind(".held-for-removal.", 0) == 0) held.push_back(name);
  return held;
}

// A store directory holding the file "f", held open, and a holding
// directory beside it.
class RemoveHeldFile : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp.write("store/f", "backup", 0600);
    file = UniqueFd(::openat(store_fd.get(), "f", O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(file.valid());
  }

  HeldRemoval remove(const char* name) const {
    return remove_held_file(store_fd.get(), name, file.get(), holding_fd.get());
  }
  // The held file moved out of the store, as an adversary would move it.
  void move_out() const { ASSERT_EQ(::rename((store + "/f").c_str(), tmp.join("f").c_str()), 0); }

  test::TempDir tmp;
  std::string store = tmp.mkdir("store", 0700);
  std::string holding = tmp.mkdir("holding", 0700);
  UniqueFd store_fd{::open(store.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  UniqueFd holding_fd{::open(holding.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  UniqueFd file;
};

TEST_F(RemoveHeldFile, RemovesTheHeldFile) {
  EXPECT_EQ(remove("f"), HeldRemoval::Removed);
  EXPECT_EQ(names_in(store), std::set<std::string>{});
  EXPECT_EQ(names_in(holding), std::set<std::string>{});
  struct stat st;
  ASSERT_EQ(::fstat(file.get(), &st), 0);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(st.st_size, 0);
}

// A reference that outlives the last name (here a second descriptor, as
// one in flight in a socket would be) reads nothing of the removed file.
TEST_F(RemoveHeldFile, RemovedBytesAreUnreadableThroughAnyReference) {
  const UniqueFd hidden(::openat(store_fd.get(), "f", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(hidden.valid());
  const UniqueFd path_only(::openat(store_fd.get(), "f", O_PATH | O_CLOEXEC));
  ASSERT_TRUE(path_only.valid());
  EXPECT_EQ(remove("f"), HeldRemoval::Removed);
  char byte;
  EXPECT_EQ(::pread(hidden.get(), &byte, 1, 0), 0);
  // An O_PATH descriptor reopened through /proc is the file again.
  const UniqueFd reopened(
      ::open(("/proc/self/fd/" + std::to_string(path_only.get())).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(reopened.valid());
  EXPECT_EQ(::pread(reopened.get(), &byte, 1, 0), 0);
}

// A held descriptor that cannot write cannot discard the bytes: nothing is
// removed, and the file is back whole under its name.
TEST_F(RemoveHeldFile, AHeldFileThatCannotBeEmptiedIsPutBackWhole) {
  file = UniqueFd(::openat(store_fd.get(), "f", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.valid());
  const ino_t held = test::inode_at(store + "/f");
  EXPECT_EQ(remove("f"), HeldRemoval::NotRemoved);
  EXPECT_TRUE(errno == EINVAL || errno == EBADF) << errno;
  EXPECT_EQ(test::inode_at(store + "/f"), held);
  EXPECT_EQ(test::read_text_file(store + "/f"), "backup");
  EXPECT_EQ(names_in(holding), std::set<std::string>{});
}

// Another file under the name (here put there after the held one was
// opened) is not removed: it is back under its name with its one link,
// nothing is left in the holding directory, the held file is untouched.
TEST_F(RemoveHeldFile, AnotherFileUnderTheNameIsPutBack) {
  move_out();
  tmp.write("store/f", "backup", 0600);  // an identical copy
  const ino_t copy = test::inode_at(store + "/f");

  EXPECT_EQ(remove("f"), HeldRemoval::PutBack);
  EXPECT_EQ(test::inode_at(store + "/f"), copy);
  struct stat st;
  ASSERT_EQ(::lstat((store + "/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(names_in(holding), std::set<std::string>{});
  ASSERT_EQ(::fstat(file.get(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
}

// A directory under the name cannot be linked back, and renaming it back
// could replace a directory made there meanwhile: it stays, whole, under
// its holding name.
TEST_F(RemoveHeldFile, DirectoryUnderTheNameIsLeftWholeInTheHoldingDirectory) {
  move_out();
  ASSERT_EQ(::mkdir((store + "/f").c_str(), 0700), 0);
  tmp.write("store/f/inside", "data", 0600);
  const ino_t directory = test::inode_at(store + "/f");

  EXPECT_EQ(remove("f"), HeldRemoval::LeftHeld);
  EXPECT_EQ(names_in(store), std::set<std::string>{});
  const std::vector<std::string> held = held_names(holding);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(test::inode_at(holding + "/" + held[0]), directory);
  EXPECT_EQ(names_in(holding + "/" + held[0]), std::set<std::string>{"inside"});
}

// A missing name and a holding directory on another file system move
// nothing.
TEST_F(RemoveHeldFile, NothingMovesWhenTheRenameFails) {
  EXPECT_EQ(remove("missing"), HeldRemoval::NotRemoved);
  EXPECT_EQ(errno, ENOENT);
  const UniqueFd elsewhere(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(elsewhere.valid());
  EXPECT_EQ(remove_held_file(store_fd.get(), "f", file.get(), elsewhere.get()),
            HeldRemoval::NotRemoved);
  EXPECT_EQ(errno, EXDEV);
  EXPECT_EQ(names_in(store), std::set<std::string>{"f"});
  EXPECT_EQ(names_in(holding), std::set<std::string>{});
}

// Holding names are derived from the pid, which a later run may have again:
// an entry an earlier run left under one is never replaced. A name taken
// is skipped, and after a bounded number of taken names nothing moves.
TEST_F(RemoveHeldFile, TakenHoldingNamesAreNeverReplaced) {
  const std::string prefix = std::string(kHoldingNamePrefix) + std::to_string(::getpid()) + ".";
  for (int n = 1; n <= 64; ++n)
    tmp.write("holding/" + prefix + std::to_string(n), "earlier " + std::to_string(n), 0600);

  EXPECT_EQ(remove("f"), HeldRemoval::NotRemoved);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(names_in(store), std::set<std::string>{"f"});
  for (int n = 1; n <= 64; ++n) {
    EXPECT_EQ(test::read_text_file(holding + "/" + prefix + std::to_string(n)),
              "earlier " + std::to_string(n));
  }
  EXPECT_TRUE(is_holding_name((prefix + "1").c_str()));
  EXPECT_FALSE(is_holding_name(".held-for-removal"));
}

}  // namespace
}  // namespace quarry781
