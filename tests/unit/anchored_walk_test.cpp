#include "fs/anchored_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quarry781 {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

class AnchoredWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.mkdir("d");
    dir_.write("d/file", "content");
    ASSERT_EQ(::symlink(dir_.join("d").c_str(), dir_.join("link").c_str()), 0);
    ASSERT_EQ(::symlink(dir_.join("d/file").c_str(), dir_.join("d/file-link").c_str()), 0);
  }
  test::TempDir dir_;
};

TEST_F(AnchoredWalk, ReachesTheLastComponentWithTheCallersFlags) {
  WalkOutcome outcome;
  const UniqueFd fd =
      walk_anchored(dir_.join("d/file"), kDirectoryFlags, kFileFlags, nullptr, outcome);
  ASSERT_TRUE(fd.valid());
  EXPECT_EQ(outcome.stop, WalkStop::None);
  struct stat st;
  ASSERT_EQ(::fstat(fd.get(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_NE(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
}

// Where each walk stops, and the errno it hands back: a link at any step,
// a missing name, and a component the walk never takes.
TEST_F(AnchoredWalk, StopsWhereThePathCannotBeWalked) {
  struct Case {
    std::string path;
    WalkStop stop;
    int error;
  };
  const Case cases[] = {
      // A link in the middle meets O_DIRECTORY | O_NOFOLLOW: not a directory.
      {dir_.join("link/file"), WalkStop::OpenComponent, ENOTDIR},
      {dir_.join("d/file-link"), WalkStop::OpenComponent, ELOOP},
      {dir_.join("d/missing"), WalkStop::OpenComponent, ENOENT},
      {dir_.join("d/file/below"), WalkStop::OpenComponent, ENOTDIR},
      {dir_.join("d/../d/file"), WalkStop::UnsafeComponent, EINVAL},
      {dir_.join("d/./file"), WalkStop::UnsafeComponent, EINVAL},
      {dir_.join("d//file"), WalkStop::UnsafeComponent, EINVAL},
      {dir_.join("d/"), WalkStop::UnsafeComponent, EINVAL},
      {"relative/path", WalkStop::UnsafeComponent, EINVAL},
      {"", WalkStop::UnsafeComponent, EINVAL},
  };
  for (const Case& c : cases) {
    WalkOutcome outcome;
    bool asked = false;
    const UniqueFd fd = walk_anchored(
        c.path, kDirectoryFlags, kFileFlags,
        [&](int, const char*) {
          asked = true;
          return true;
        },
        outcome);
    const int error = errno;
    EXPECT_FALSE(fd.valid()) << c.path;
    EXPECT_EQ(outcome.stop, c.stop) << c.path;
    EXPECT_EQ(outcome.error, c.error) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    // The step before the last open runs only once every component before
    // the last was opened and the last one is a plain name.
    if (c.stop == WalkStop::UnsafeComponent) {
      EXPECT_FALSE(asked) << c.path;
    }
  }
}

TEST_F(AnchoredWalk, TheStepBeforeTheLastOpenSeesItsParentAndCanStopTheWalk) {
  struct stat parent;
  ASSERT_EQ(::stat(dir_.join("d").c_str(), &parent), 0);
  std::string seen_name;
  struct stat seen_parent = {};
  WalkOutcome outcome;
  const UniqueFd fd = walk_anchored(
      dir_.join("d/new"), kDirectoryFlags, kDirectoryFlags,
      [&](int parent_fd, const char* name) {
        seen_name = name;
        EXPECT_EQ(::fstat(parent_fd, &seen_parent), 0);
        errno = EPERM;
        return false;
      },
      outcome);
  EXPECT_FALSE(fd.valid());
  EXPECT_EQ(outcome.stop, WalkStop::BeforeLast);
  EXPECT_EQ(outcome.error, EPERM);
  EXPECT_EQ(seen_name, "new");
  EXPECT_EQ(seen_parent.st_ino, parent.st_ino);
  EXPECT_EQ(seen_parent.st_dev, parent.st_dev);

  // A step that makes the last component lets the walk open it.
  const UniqueFd made = walk_anchored(
      dir_.join("d/new"), kDirectoryFlags, kDirectoryFlags,
      [](int parent_fd, const char* name) { return ::mkdirat(parent_fd, name, 0700) == 0; },
      outcome);
  EXPECT_TRUE(made.valid());
  EXPECT_EQ(outcome.stop, WalkStop::None);
}

}  // namespace
}  // namespace quarry781
