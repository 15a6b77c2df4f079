/*
 * Checks how failures become text and exceptions: the message built from errno, the token carried
 * by a thrown Error, and require_absent, which passes for a missing path and throws for whatever
 * else it finds. Most throwing cases go through thrown_message, which turns an Error into a
 * comparable string.
 */
#include "base/error.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "recovery/proc_gone.h"
#include "support/temp_dir.h"

namespace quarry781 {
namespace {

// Only Error and types derived from it are caught; another exception escapes and fails the test.
// The fixed text returned at the end keeps "did not throw" distinct from every expected token.
std::string thrown_message(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.what();
  }
  return "<nothing thrown>";
}

TEST(SyscallMessage, TextWithoutDetailHasOneSpaceBeforeParenthesis) {
  errno = ENOENT;
  EXPECT_EQ(syscall_message("open root", ""),
            std::string("open root (errno 2: ") + strerror(ENOENT) + ")");
}

TEST(SyscallMessage, DetailFollowsAfterOneSpace) {
  errno = ELOOP;
  EXPECT_EQ(syscall_message("open", "/data/x y"),
            "open /data/x y (errno " + std::to_string(ELOOP) + ": " + strerror(ELOOP) + ")");
}

TEST(SyscallMessage, LeavesErrnoAsItFoundIt) {
  errno = EACCES;
  (void)syscall_message("open", "/a");
  EXPECT_EQ(errno, EACCES);
}

TEST(JoinDetail, AppendsDetailWithoutSeparator) {
  EXPECT_EQ(join_detail("baseline_anchor_changed:", "/init.rc"),
            "baseline_anchor_changed:/init.rc");
}

TEST(Require, ThrowsTheTokenOnlyWhenFalse) {
  EXPECT_NO_THROW(require(true, "never"));
  EXPECT_EQ(thrown_message([] { require(false, "finish_gate_not_zero"); }), "finish_gate_not_zero");
  EXPECT_EQ(thrown_message([] { require(false, std::string("a:b")); }), "a:b");
}

TEST(ProcGoneTest, IsAnErrorWithItsFixedText) {
  try {
    // Catching it as Error shows that handlers written for the base type also see ProcGone.
    throw quarry781_recovery::ProcGone();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "recovery_proc_task_disappeared");
  }
}

class RequireAbsent : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(RequireAbsent, MissingPathPasses) {
  EXPECT_NO_THROW(require_absent(dir_.join("missing").c_str()));
}

TEST_F(RequireAbsent, PresentThingsAreReportedWithTheirPath) {
  dir_.write("file", "x");
  dir_.mkdir("dir");
  // The link's target does not exist, so a check that followed links would get ENOENT and call the
  // path absent.
  ASSERT_EQ(::symlink("nowhere", dir_.join("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir_.join("fifo").c_str(), 0600), 0);
  for (const char* name : {"file", "dir", "dangling", "fifo"}) {
    const std::string path = dir_.join(name);
    EXPECT_EQ(thrown_message([&] { require_absent(path.c_str()); }),
              "initial_install_state_present:" + path)
        << name;
  }
}

TEST_F(RequireAbsent, ParentThatIsAFileCountsAsPresent) {
  // Looking up a name below a regular file fails with ENOTDIR, which must not be taken for ENOENT.
  const std::string path = dir_.write("file", "x") + "/child";
  EXPECT_EQ(thrown_message([&] { require_absent(path.c_str()); }),
            "initial_install_state_present:" + path);
}

// EACCES on a parent that cannot be searched: root bypasses the mode, so the
// check runs in a child that has given up root.
TEST_F(RequireAbsent, UnsearchableParentCountsAsPresent) {
  // The unprivileged child must be able to search the outer directory, so that the refusal comes
  // from "locked" alone.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  const std::string locked = dir_.mkdir("locked", 0700);
  const std::string path = locked + "/child";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group ids go first: once the user id is no longer root, the process may not change them.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(10);
    try {
      require_absent(path.c_str());
    } catch (const Error& e) {
      // _exit skips destructors and exit handlers, so the child does not clean up the parent's
      // directory. Status 10 means root was not given up, 11 a wrong message, 12 that nothing was
      // thrown.
      _exit(e.what() == "initial_install_state_present:" + path ? 0 : 11);
    }
    _exit(12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quarry781
