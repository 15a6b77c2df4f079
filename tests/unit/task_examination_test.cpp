// One task's examination on the real kernel: this test's own task, whose
// descriptors the test makes.
#include "recovery/task_examination.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs/unique_fd.h"
#include "fs_test_util.h"
#include "support/temp_dir.h"

namespace quarry781 {
namespace {

using test::thrown;

uint64_t device_of_path(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return static_cast<uint64_t>(st.st_dev);
}

uint64_t anon_inode_dev() {
  const UniqueFd probe(::eventfd(0, EFD_CLOEXEC));
  struct stat st;
  EXPECT_TRUE(probe.valid() && ::fstat(probe.get(), &st) == 0);
  return static_cast<uint64_t>(st.st_dev);
}

// Examines this test's own task with the data partition pinned as the
// device of data_path; throws what the examination throws.
void examine_self(const std::string& data_path) {
  BuildPins pins;
  pins.store_device = device_of_path(data_path);
  const std::vector<FileIdentity> forbidden;
  const TaskContext context{pins, forbidden, device_of_path("/proc"), {}, anon_inode_dev()};
  const std::string tid = std::to_string(static_cast<long>(::syscall(SYS_gettid)));
  const UniqueFd task(
      ::open(("/proc/self/task/" + tid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_TRUE(task.valid());
  (void)examine_task(context, task.get(), tid);
}

std::string examination(const std::string& data_path) {
  return thrown([&] { examine_self(data_path); });
}

// A fanotify group with a mark on the data partition gets a descriptor of
// every marked file the run opens: refused whether it marks a file, the
// whole file system or a mount. A group marking another file system is
// none of the run's business.
TEST(TaskExamination, FanotifyMarksOnTheDataPartition) {
  test::TempDir tmp;
  const std::string file = tmp.write("backup", "bytes", 0600);
  ASSERT_EQ(examination(file), "<nothing thrown>");
  const struct {
    const char* name;
    unsigned flags;
    std::string path;
    std::string data;
    const char* outcome;
  } cases[] = {
      {"open mark on a file of the data partition", FAN_MARK_ADD, file, file,
       "recovery_fanotify_marks_data"},
      {"mark on the mount", FAN_MARK_ADD | FAN_MARK_MOUNT, tmp.path(), "/proc",
       "recovery_fanotify_marks_data"},
      {"mark on a file of another file system", FAN_MARK_ADD, file, "/proc", "<nothing thrown>"},
  };
  for (const auto& c : cases) {
    const UniqueFd group(::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC, O_RDONLY));
    ASSERT_TRUE(group.valid()) << c.name;
    ASSERT_EQ(::fanotify_mark(group.get(), c.flags, FAN_OPEN, AT_FDCWD, c.path.c_str()), 0)
        << c.name;
    EXPECT_EQ(examination(c.data), c.outcome) << c.name;
  }
}

// Out of descriptors is said as what it is, not as a /proc failure.
TEST(TaskExamination, RunningOutOfDescriptorsIsNamed) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Every number below the limit taken but one, which the test's own
    // open of the task directory takes: the examination's first open fails.
    const struct rlimit limit = {64, 64};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
    std::vector<int> taken;
    for (int fd; (fd = ::dup(0)) >= 0;)
      taken.push_back(fd);
    UniqueFd(taken.back()).reset();
    taken.pop_back();
    std::string outcome = "<nothing thrown>";
    try {
      examine_self("/proc");
    } catch (const std::exception& e) {
      // Room again before the message is read: a sanitizer's checks of
      // the call need descriptors of their own.
      for (const int fd : taken)
        UniqueFd owned(fd);
      outcome = e.what();
    }
    ::_exit(outcome == "recovery_descriptor_limit_reached" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quarry781
