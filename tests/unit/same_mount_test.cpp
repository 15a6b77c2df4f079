/*
 * Checks mount_relation_for_rename on pairs of open directories: Same within one mount, Different
 * across file systems and across a bind mount. The first two tests run in the test process. The
 * third forks, because its bind mount must stay out of the test process's namespace, and gets the
 * verdict back as an exit status.
 */
#include "fs/same_mount.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "fs/unique_fd.h"
#include "fs_test_util.h"
#include "support/temp_dir.h"

namespace quarry781 {
namespace {

TEST(MountRelationForRename, DirectoriesOfOneMountAreTheSameAndNothingMoves) {
  test::TempDir tmp;
  const UniqueFd a = test::open_directory(tmp.mkdir("a", 0700));
  tmp.write("a/kept", "x", 0600);
  const UniqueFd b = test::open_directory(tmp.mkdir("b", 0700));
  ASSERT_TRUE(a.valid() && b.valid());
  EXPECT_EQ(mount_relation_for_rename(a.get(), b.get()), MountRelation::Same);
  EXPECT_EQ(mount_relation_for_rename(a.get(), a.get()), MountRelation::Same);
  // Both entries must still be at their paths after the calls: asking may not rename anything.
  EXPECT_EQ(::access(tmp.join("a/kept").c_str(), F_OK), 0);
  EXPECT_EQ(::access(tmp.join("b").c_str(), F_OK), 0);
}

TEST(MountRelationForRename, AnotherFileSystemIsDifferent) {
  test::TempDir tmp;
  const UniqueFd here = test::open_directory(tmp.mkdir("a", 0700));
  const UniqueFd proc = test::open_directory("/proc");
  ASSERT_TRUE(here.valid() && proc.valid());
  EXPECT_EQ(mount_relation_for_rename(here.get(), proc.get()), MountRelation::Different);
}

// A bind mount of a directory of the same file system is another mount:
// the kernel refuses a rename across it although device and inode numbers
// alike could not tell. Made in a child's private mount namespace.
TEST(MountRelationForRename, BindMountOfTheSameFileSystemIsDifferent) {
  test::TempDir tmp;
  const std::string a = tmp.mkdir("a", 0700);
  const std::string b = tmp.mkdir("b", 0700);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Order matters: without the recursive MS_PRIVATE, a shared / would propagate the bind mount
    // back to the parent's namespace. unshare needs CAP_SYS_ADMIN here; without it the child exits
    // 10 and the test fails.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(b.c_str(), b.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(10);
    }
    // Opened after the mount: an earlier descriptor of b would still lead to the directory beneath
    // it.
    const UniqueFd da = test::open_directory(a);
    const UniqueFd db = test::open_directory(b);
    if (!da.valid() || !db.valid()) ::_exit(11);
    ::_exit(mount_relation_for_rename(da.get(), db.get()) == MountRelation::Different ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quarry781
