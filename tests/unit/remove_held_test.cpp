#include "fs/remove_held.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "fs/unique_fd.h"
#include "fs_test_util.h"
#include "support/temp_dir.h"

namespace quarry781 {
namespace {

using test::names_in;

ino_t inode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A store directory holding the file "f" and the empty directory "d", both
// held open, and a holding directory beside it.
class RemoveHeldEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    lay();
    file = open("f");
    dir = open("d", O_DIRECTORY);
    ASSERT_TRUE(file.valid() && dir.valid());
  }

  UniqueFd open(const std::string& name, int flags = 0) const {
    return UniqueFd(::openat(store_fd.get(), name.c_str(), O_RDONLY | O_CLOEXEC | flags));
  }
  int remove(const char* name, const UniqueFd& held, int flags = 0) const {
    return remove_held_entry(store_fd.get(), name, held.get(), holding_fd.get(), flags);
  }
  // Lays "f" and "d" (again, as other objects once the first are moved).
  void lay() const {
    tmp.write("store/f", "backup", 0600);
    ASSERT_EQ(::mkdir((store + "/d").c_str(), 0700), 0);
  }
  void move_out(const std::string& name) const {
    ASSERT_EQ(::rename((store + "/" + name).c_str(), tmp.join(name).c_str()), 0);
  }

  test::TempDir tmp;
  std::string store = tmp.mkdir("store", 0700);
  std::string holding = tmp.mkdir("holding", 0700);
  UniqueFd store_fd{::open(store.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  UniqueFd holding_fd{::open(holding.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  UniqueFd file;
  UniqueFd dir;
};

TEST_F(RemoveHeldEntry, RemovesTheHeldFileOrEmptyDirectory) {
  ASSERT_EQ(remove("f", file), 0) << errno;
  ASSERT_EQ(remove("d", dir, AT_REMOVEDIR), 0) << errno;
  EXPECT_EQ(names_in(store), std::set<std::string>{});
  EXPECT_EQ(names_in(holding), std::set<std::string>{});
  struct stat st;
  ASSERT_EQ(::fstat(file.get(), &st), 0);
  EXPECT_EQ(st.st_nlink, 0u);
}

// Another object under the name (here put there after the held one was
// opened) is not removed: it is back under its name, nothing is left in the
// holding directory, and the held object is untouched.
TEST_F(RemoveHeldEntry, AnotherObjectUnderTheNameIsPutBack) {
  move_out("f");
  move_out("d");
  lay();  // an identical copy and another empty directory
  const ino_t copy = inode_of(store + "/f");
  const ino_t other_dir = inode_of(store + "/d");

  EXPECT_EQ(remove("f", file), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(remove("d", dir, AT_REMOVEDIR), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(inode_of(store + "/f"), copy);
  EXPECT_EQ(inode_of(store + "/d"), other_dir);
  struct stat st;
  ASSERT_EQ(::lstat((store + "/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(names_in(holding), std::set<std::string>{});
  ASSERT_EQ(::fstat(file.get(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
}

// A failed removal puts the object back: a directory that is not empty.
// A missing name, a bad flag and a holding directory on another file system
// move nothing at all.
TEST_F(RemoveHeldEntry, FailuresLeaveEverythingUnderItsName) {
  tmp.write("store/d/inside", "", 0600);
  EXPECT_EQ(remove("d", dir, AT_REMOVEDIR), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_EQ(names_in(store + "/d"), std::set<std::string>{"inside"});

  EXPECT_EQ(remove("missing", dir, AT_REMOVEDIR), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(remove("d", dir, AT_SYMLINK_NOFOLLOW), -1);
  EXPECT_EQ(errno, EINVAL);

  const UniqueFd elsewhere(::open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(elsewhere.valid());
  EXPECT_EQ(remove_held_entry(store_fd.get(), "f", file.get(), elsewhere.get(), 0), -1);
  EXPECT_EQ(errno, EXDEV);

  EXPECT_EQ(names_in(store), (std::set<std::string>{"d", "f"}));
  EXPECT_EQ(names_in(holding), std::set<std::string>{});
}

}  // namespace
}  // namespace quarry781
