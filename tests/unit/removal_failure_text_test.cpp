// What a removal that failed says, built from real outcomes of
// remove_held_file on temporary directories: the finish's token and the
// store's message must say what the kernel said.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/device_paths.h"
#include "finish/removal_failure.h"
#include "fs/remove_held.h"
#include "fs/unique_fd.h"
#include "fs_test_util.h"
#include "store/removal_text.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace quarry781 {
namespace {

using test::names_in;

// What remove_held_file answered, and what the store and the finish make
// of it.
struct Said {
  HeldRemoval outcome;
  int error;
  std::string token;
  std::string store;
};

Said said_of(HeldRemoval outcome, int error) {
  const RemovalFailure failure = removal_failure_of(outcome, error);
  return {outcome, error, removal_failure_message(failure, kBackupPath, error),
          removal_failure_text("OTA backup", failure, error, "<the caller's phrase>")};
}

// A store directory holding "f" (the backup's bytes), a holding directory
// beside it, and a source file for mounts.
class FailedRemovalText : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp.write("store/f", "backup", 0600);
    tmp.write("source", "mounted", 0600);
  }

  UniqueFd open_dir(const std::string& path) const {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  // Removes store/f held through a descriptor opened with these flags.
  Said remove_f(int held_flags) const {
    const UniqueFd store_fd = open_dir(store);
    const UniqueFd holding_fd = open_dir(holding);
    const UniqueFd held(::open((store + "/f").c_str(), held_flags | O_CLOEXEC));
    if (!store_fd.valid() || !holding_fd.valid() || !held.valid()) return {};
    const HeldRemoval outcome = remove_held_file(store_fd.get(), "f", held.get(), holding_fd.get());
    return said_of(outcome, errno);
  }

  test::TempDir tmp;
  std::string store = tmp.mkdir("store", 0700);
  std::string holding = tmp.mkdir("holding", 0700);
};

// The name is a mount point (a file bound onto it, in a child's private
// mount namespace): the rename answers EBUSY, nothing moves, and both texts
// say it is a mount point.
TEST_F(FailedRemovalText, MountPointIsNamedAsOne) {
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const UniqueFd read_end(report[0]);
  UniqueFd write_end(report[1]);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string source = tmp.join("source");
    const std::string target = store + "/f";
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(10);
    }
    const Said said = remove_f(O_RDWR);
    // Nothing moved: the name still shows the mounted file, the holding
    // directory is empty.
    const bool untouched = test::read_text_file(target) == "mounted" && names_in(holding).empty();
    const std::string line =
        std::to_string(static_cast<int>(said.outcome)) + " " + std::to_string(said.error) + " " +
        (untouched ? "untouched" : "moved") + "\n" + said.token + "\n" + said.store + "\n";
    ::_exit(::write(write_end.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size())
                ? 0
                : 11);
  }
  write_end.reset();
  std::string lines;
  char buffer[512];
  for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;)
    lines.append(buffer, static_cast<size_t>(n));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(lines, std::to_string(static_cast<int>(HeldRemoval::NotRemoved)) + " " +
                       std::to_string(EBUSY) + " untouched\n" +
                       "finish_removal_mount_point:" + kBackupPath +
                       "\n"
                       "OTA backup is a mount point\n");
  EXPECT_EQ(test::read_text_file(store + "/f"), "backup");  // outside the namespace
}

// Other refusals of the kernel carry its errno, whole, into both texts: a
// held descriptor that cannot write cannot empty the file, which goes back
// whole under its name with the errno of ftruncate (not one of the
// put-back's calls); a missing name moves nothing.
TEST_F(FailedRemovalText, OtherRefusalsSayTheKernelsError) {
  const struct {
    const char* name;
    std::function<Said()> remove;
    int error;
    std::string detail;
    std::set<std::string> left_in_store;
  } cases[] = {
      {"held read-only: ftruncate refuses",
       [&] { return remove_f(O_RDONLY); },
       EINVAL,
       " (errno 22: Invalid argument)",
       {"f"}},
      {"the name is missing",
       [&] {
         EXPECT_EQ(::rename((store + "/f").c_str(), tmp.join("moved").c_str()), 0);
         const UniqueFd store_fd = open_dir(store);
         const UniqueFd holding_fd = open_dir(holding);
         const UniqueFd held(::open(tmp.join("moved").c_str(), O_RDWR | O_CLOEXEC));
         const HeldRemoval outcome =
             remove_held_file(store_fd.get(), "f", held.get(), holding_fd.get());
         const Said said = said_of(outcome, errno);
         EXPECT_EQ(::rename(tmp.join("moved").c_str(), (store + "/f").c_str()), 0);
         return said;
       },
       ENOENT,
       " (errno 2: No such file or directory)",
       {"f"}},
  };
  for (const auto& c : cases) {
    const Said said = c.remove();
    EXPECT_EQ(said.outcome, HeldRemoval::NotRemoved) << c.name;
    EXPECT_EQ(said.error, c.error) << c.name;
    EXPECT_EQ(said.token, std::string("finish_removal_failed:") + kBackupPath + c.detail) << c.name;
    EXPECT_EQ(said.store, "OTA backup removal failed" + c.detail) << c.name;
    EXPECT_EQ(names_in(store), c.left_in_store) << c.name;
    EXPECT_EQ(test::read_text_file(store + "/f"), "backup") << c.name;
    EXPECT_TRUE(names_in(holding).empty()) << c.name;
  }
}

// The holding directory on another file system: nothing moves, and the
// texts name that, not the errno.
TEST_F(FailedRemovalText, HoldingDirectoryElsewhereIsNamed) {
  const UniqueFd store_fd = open_dir(store);
  const UniqueFd proc = open_dir("/proc");
  const UniqueFd held(::open((store + "/f").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(store_fd.valid() && proc.valid() && held.valid());
  const HeldRemoval outcome = remove_held_file(store_fd.get(), "f", held.get(), proc.get());
  const Said said = said_of(outcome, errno);
  EXPECT_EQ(said.error, EXDEV);
  EXPECT_EQ(said.token, std::string("finish_removal_crosses_mounts:") + kBackupPath);
  EXPECT_EQ(said.store, "OTA backup holding directory on another mount");
  EXPECT_EQ(names_in(store), std::set<std::string>{"f"});
}

// Each reason the store and the finish tell apart has its own words; the
// removal's own errno appears only where the kernel's refusal is the reason.
TEST(RemovalFailureWords, EveryReasonHasItsOwnText) {
  const struct {
    RemovalFailure failure;
    const char* token;
    const char* store;
  } cases[] = {
      {RemovalFailure::OpenElsewhere,
       "finish_removal_open_elsewhere:", "OTA backup open elsewhere"},
      {RemovalFailure::PutBack,
       "finish_removal_put_back:", "OTA backup replaced under its name; put back"},
      {RemovalFailure::LeftHeld, "finish_removal_left_held:",
       "OTA backup replaced under its name; left under a holding name"},
      {RemovalFailure::NotDurable, "finish_removal_not_durable:", "OTA backup removal not durable"},
      {RemovalFailure::EmptiedHeld,
       "finish_removal_emptied_held:", "OTA backup emptied; left under a holding name"},
      {RemovalFailure::HeldNotDurable, "finish_removal_held_not_durable:",
       "OTA backup moved under a holding name; the move not durable"},
      {RemovalFailure::CrossesMounts,
       "finish_removal_crosses_mounts:", "OTA backup holding directory on another mount"},
      {RemovalFailure::OpenedDuringRemoval,
       "finish_removal_opened_during:", "OTA backup opened during its removal"},
      {RemovalFailure::MountPoint, "finish_removal_mount_point:", "OTA backup is a mount point"},
      {RemovalFailure::KernelRefused,
       "finish_removal_failed:", "OTA backup removal failed (errno 5: Input/output error)"},
  };
  for (const auto& c : cases) {
    const std::string detail =
        c.failure == RemovalFailure::KernelRefused ? " (errno 5: Input/output error)" : "";
    EXPECT_EQ(removal_failure_message(c.failure, kBackupPath, EIO),
              std::string(c.token) + kBackupPath + detail);
    EXPECT_EQ(removal_failure_text("OTA backup", c.failure, EIO, "otherwise"), c.store);
  }
  EXPECT_EQ(removal_failure_message(RemovalFailure::None, kBackupPath, EIO), "");
  EXPECT_EQ(removal_failure_text("OTA backup", RemovalFailure::None, EIO, "otherwise"),
            "otherwise");
}

}  // namespace
}  // namespace quarry781
