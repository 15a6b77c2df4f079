// Store operations that need no pinned object, on real temporary
// directories: file digests, the workspace root walk, and the guards'
// refusals of anything unarmed or unpinned.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fs/sha256.h"
#include "fs/unique_fd.h"
#include "store/backup_store.h"
#include "store/file_digest.h"
#include "store/guarded_mutations.h"
#include "store/store_guard.h"
#include "store/workspace_root.h"
#include "support/temp_dir.h"

namespace quarry781 {
namespace {

using test::TempDir;

TEST(FileSha256, BoundedSingleLinkRegularFilesOfAnyOwner) {
  TempDir dir;
  const std::string max_file = dir.join("max");
  ASSERT_EQ(::truncate(dir.write("max", "", 0600).c_str(), 41943040), 0);
  const std::string over = dir.write("over", "", 0600);
  ASSERT_EQ(::truncate(over.c_str(), 41943041), 0);
  const std::string foreign = dir.write("foreign", "abc", 0640);
  ASSERT_EQ(::chown(foreign.c_str(), 1000, 2000), 0);
  const std::string linked = dir.write("linked", "abc", 0600);
  ASSERT_EQ(::link(linked.c_str(), dir.join("linked2").c_str()), 0);
  ASSERT_EQ(::symlink("foreign", dir.join("link").c_str()), 0);

  std::string digest = "unchanged";
  EXPECT_TRUE(file_sha256(foreign, &digest));
  EXPECT_EQ(digest, sha256_hex("abc"));
  EXPECT_TRUE(file_sha256(max_file, &digest));
  EXPECT_EQ(digest, sha256_hex(std::string(41943040, '\0')));
  EXPECT_TRUE(file_sha256_equals(foreign, sha256_hex("abc")));
  EXPECT_FALSE(file_sha256_equals(foreign, sha256_hex("abd")));
  EXPECT_FALSE(file_sha256(foreign, nullptr));
  for (const std::string& refused : {dir.write("empty", "", 0600), over, linked, dir.join("link"),
                                     dir.join("missing"), dir.path()}) {
    digest = "unchanged";
    EXPECT_FALSE(file_sha256(refused, &digest)) << refused;
    EXPECT_EQ(digest, "unchanged") << refused;
  }
}

TEST(WorkspaceRoot, PathShapeAndPrivateFinalDirectory) {
  TempDir dir;
  const std::string root = dir.mkdir("root", 0700);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::string error;
  const UniqueFd fd(open_workspace_root(root, false, build_pins(), &error));
  EXPECT_TRUE(fd.valid()) << error;

  struct Case {
    std::string path;
    int error_number;
    std::string message;
  };
  ASSERT_EQ(::symlink("root", dir.join("link").c_str()), 0);
  dir.mkdir("open", 0755);
  const std::vector<Case> cases = {
      {"/", EINVAL, "workspace root must be an absolute directory path"},
      {"relative/x", EINVAL, "workspace root must be an absolute directory path"},
      {root + "/", EINVAL, "workspace root must be an absolute directory path"},
      {dir.path() + "//root", EINVAL, "workspace root has an unsafe path component"},
      {dir.path() + "/./root", EINVAL, "workspace root has an unsafe path component"},
      // O_DIRECTORY with O_NOFOLLOW: a link at the end reads as no directory.
      {dir.join("link"), ENOTDIR,
       std::string("open workspace root component: ") + strerror(ENOTDIR)},
      {dir.join("missing"), ENOENT,
       std::string("open workspace root component: ") + strerror(ENOENT)},
      {dir.join("open"), EACCES, "workspace root must be owned by this UID with mode 0700"},
  };
  for (const Case& c : cases) {
    error.clear();
    errno = 0;
    EXPECT_EQ(open_workspace_root(c.path, false, build_pins(), &error), -1) << c.path;
    EXPECT_EQ(errno, c.error_number) << c.path;
    EXPECT_EQ(error, c.message) << c.path;
  }
  EXPECT_EQ(open_workspace_root("/", false, build_pins(), nullptr), -1);
}

TEST(WorkspaceRoot, OnlyThePinnedStoreRootMayBeAskedFor) {
  TempDir dir;
  std::string error;
  // The guard answers EPERM for anything but the pinned store root, so
  // nothing is created.
  EXPECT_EQ(open_workspace_root(dir.join("new"), true, build_pins(), &error), -1);
  EXPECT_EQ(error, std::string("create workspace root: ") + strerror(EPERM));
  struct stat st;
  EXPECT_NE(::lstat(dir.join("new").c_str(), &st), 0);

  BackupStore store;
  EXPECT_FALSE(store.open(dir.join("new"), build_pins(), &error));
  EXPECT_EQ(error, std::string("create workspace root: ") + strerror(EPERM));
  EXPECT_FALSE(store.root_fd.valid());
}

TEST(StoreErrors, MessagesAndErrno) {
  std::string error;
  errno = EWOULDBLOCK;
  EXPECT_FALSE(set_store_errno_error(&error, "lock workspace root"));
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(error, std::string("lock workspace root: ") + strerror(EWOULDBLOCK));
  EXPECT_FALSE(set_store_error(&error, "invalid OTA phase"));
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(error, "invalid OTA phase");
  EXPECT_FALSE(set_store_error(nullptr, "x"));
}

TEST(Guards, RefuseUnpinnedObjectsBeforeTheCall) {
  TempDir dir;
  dir.write("record.pending", "x", 0600);
  dir.write("agent.backup", "x", 0600);
  dir.mkdir("active", 0700);
  const UniqueFd d(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(d.valid());
  StoreGuard& guard = store_guard();
  const StoreGuard saved = guard;
  guard.record_write_armed = true;
  guard.removal_armed = true;

  const auto refused = [](int result) { return result == -1 && errno == EPERM; };
  EXPECT_TRUE(refused(
      guarded_openat(d.get(), "record.pending", O_WRONLY | O_CREAT | O_EXCL, 0600, build_pins())));
  EXPECT_TRUE(
      refused(guarded_openat(d.get(), "new", O_WRONLY | O_CREAT | O_EXCL, 0600, build_pins())));
  EXPECT_TRUE(refused(guarded_openat(d.get(), ".", O_TMPFILE | O_WRONLY, 0600, build_pins())));
  EXPECT_TRUE(
      refused(guarded_openat(d.get(), ".reclaim.lock", O_RDWR | O_CREAT, 0600, build_pins())));
  EXPECT_TRUE(refused(guarded_mkdirat(d.get(), "made", 0700, build_pins())));
  EXPECT_TRUE(
      refused(guarded_renameat(d.get(), "record.pending", d.get(), "record", build_pins())));
  EXPECT_TRUE(refused(guarded_unlinkat(d.get(), "agent.backup", 0, build_pins())));
  EXPECT_TRUE(refused(guarded_unlinkat(d.get(), "active", AT_REMOVEDIR, build_pins())));
  EXPECT_TRUE(refused(guarded_unlinkat(d.get(), "agent.backup", 0x4, build_pins())));
  guard = saved;

  struct stat st;
  for (const char* name : {"record.pending", "agent.backup", "active"}) {
    EXPECT_EQ(::fstatat(d.get(), name, &st, 0), 0) << name;
  }
  for (const char* name : {"new", "made", "record", ".reclaim.lock"}) {
    EXPECT_NE(::fstatat(d.get(), name, &st, 0), 0) << name;
  }
  // Without O_CREAT the guard is the plain call.
  const UniqueFd plain(
      guarded_openat(d.get(), "agent.backup", O_RDONLY | O_CLOEXEC, 0, build_pins()));
  EXPECT_TRUE(plain.valid());
}

}  // namespace
}  // namespace quarry781
