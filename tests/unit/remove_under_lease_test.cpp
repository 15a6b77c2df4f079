// The removal under a held write lease on real temporary directories: each
// outcome that a test can bring about without racing the call, with what
// is left on disk.
#include "fs/remove_under_lease.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "fs/unique_fd.h"
#include "fs_test_util.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace quarry781 {
namespace {

using test::names_in;

// A child process that holds the file open until the returned descriptor
// (the write end of its pipe) is closed: an open in another process, as the
// agent's would be.
struct OpenInChild {
  pid_t pid = -1;
  UniqueFd release;

  ~OpenInChild() {
    release.reset();
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
  }
};

bool open_in_child(const std::string& path, OpenInChild& child) {
  int ready[2];
  int hold[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return false;
  const UniqueFd ready_read(ready[0]);
  UniqueFd ready_write(ready[1]);
  if (::pipe2(hold, O_CLOEXEC) != 0) return false;
  UniqueFd hold_read(hold[0]);
  child.release = UniqueFd(hold[1]);
  child.pid = ::fork();
  if (child.pid < 0) return false;
  if (child.pid == 0) {
    child.release.reset();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const char answer = fd >= 0 ? 'y' : 'n';
    if (::write(ready_write.get(), &answer, 1) != 1) ::_exit(2);
    char byte;
    while (::read(hold_read.get(), &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  hold_read.reset();
  ready_write.reset();
  char answer = 0;
  return ::read(ready_read.get(), &answer, 1) == 1 && answer == 'y';
}

// A store directory holding "f", held open for writing, and a holding
// directory beside it.
class RemoveUnderLease : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp.write("store/f", "backup", 0600);
    held = UniqueFd(::openat(store_fd.get(), "f", O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(held.valid());
    held_inode = test::inode_at(store + "/f");
  }

  LeasedRemoval remove(int into) const {
    return remove_under_lease(store_fd.get(), "f", held.get(), into);
  }
  LeasedRemoval remove() const { return remove(holding_fd.get()); }

  // The held file is whole under its name, and nothing is in the holding
  // directory.
  void expect_untouched(const std::string& name) const {
    EXPECT_EQ(test::inode_at(store + "/f"), held_inode) << name;
    EXPECT_EQ(test::read_text_file(store + "/f"), "backup") << name;
    EXPECT_EQ(names_in(holding), std::set<std::string>{}) << name;
  }

  test::TempDir tmp;
  std::string store = tmp.mkdir("store", 0700);
  std::string holding = tmp.mkdir("holding", 0700);
  UniqueFd store_fd = test::open_directory(store);
  UniqueFd holding_fd = test::open_directory(holding);
  UniqueFd held;
  ino_t held_inode = 0;
};

TEST_F(RemoveUnderLease, RemovesTheHeldFileAndGivesTheLeaseBack) {
  const LeasedRemoval done = remove();
  EXPECT_EQ(done.outcome, LeasedOutcome::Removed);
  EXPECT_EQ(done.removal, HeldRemoval::Removed);
  EXPECT_EQ(done.error, 0);
  EXPECT_TRUE(done.entry_gone());
  EXPECT_EQ(done.failure(), RemovalFailure::None);
  EXPECT_EQ(names_in(store), std::set<std::string>{});
  EXPECT_EQ(names_in(holding), std::set<std::string>{});
  struct stat st;
  ASSERT_EQ(::fstat(held.get(), &st), 0);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(::fcntl(held.get(), F_GETLEASE), F_UNLCK);
}

// Another open of the file, in this process or another, makes the kernel
// refuse the lease: nothing moves, whatever else would have happened.
TEST_F(RemoveUnderLease, AnotherOpenRefusesTheLeaseAndNothingMoves) {
  const struct {
    const char* name;
    std::function<bool(UniqueFd&, OpenInChild&)> open_elsewhere;
  } cases[] = {
      {"a second descriptor of this process",
       [&](UniqueFd& second, OpenInChild&) {
         second = UniqueFd(::open((store + "/f").c_str(), O_RDONLY | O_CLOEXEC));
         return second.valid();
       }},
      {"a descriptor of another process",
       [&](UniqueFd&, OpenInChild& child) { return open_in_child(store + "/f", child); }},
  };
  for (const auto& c : cases) {
    UniqueFd second;
    OpenInChild child;
    ASSERT_TRUE(c.open_elsewhere(second, child)) << c.name;
    const LeasedRemoval done = remove();
    EXPECT_EQ(done.outcome, LeasedOutcome::OpenElsewhere) << c.name;
    EXPECT_EQ(done.error, EAGAIN) << c.name;
    EXPECT_FALSE(done.entry_gone()) << c.name;
    EXPECT_EQ(done.failure(), RemovalFailure::OpenElsewhere) << c.name;
    expect_untouched(c.name);
  }
  // Once the other opens are gone, the same descriptor removes the file.
  EXPECT_EQ(remove().outcome, LeasedOutcome::Removed);
}

// With the lease granted, the name must still lead to the held file: a file
// put under the name after the proof, or no entry at all, moves nothing.
TEST_F(RemoveUnderLease, NameNoLongerLeadingToTheHeldFileMovesNothing) {
  ASSERT_EQ(::rename((store + "/f").c_str(), tmp.join("moved").c_str()), 0);
  LeasedRemoval done = remove();
  EXPECT_EQ(done.outcome, LeasedOutcome::NameChanged);
  EXPECT_EQ(done.failure(), RemovalFailure::None);
  EXPECT_EQ(names_in(store), std::set<std::string>{});

  tmp.write("store/f", "backup", 0600);  // an identical copy
  const ino_t copy = test::inode_at(store + "/f");
  done = remove();
  EXPECT_EQ(done.outcome, LeasedOutcome::NameChanged);
  EXPECT_FALSE(done.entry_gone());
  EXPECT_EQ(test::inode_at(store + "/f"), copy);
  EXPECT_EQ(test::read_text_file(tmp.join("moved")), "backup");
  EXPECT_EQ(names_in(holding), std::set<std::string>{});
  EXPECT_EQ(::fcntl(held.get(), F_GETLEASE), F_UNLCK);
}

// Leases exist for regular files only: the kernel's refusal is passed on
// with its errno, and nothing moves.
TEST_F(RemoveUnderLease, RefusedLeaseSaysTheKernelsError) {
  const UniqueFd directory = test::open_directory(store);
  ASSERT_TRUE(directory.valid());
  const LeasedRemoval done =
      remove_under_lease(store_fd.get(), "f", directory.get(), holding_fd.get());
  EXPECT_EQ(done.outcome, LeasedOutcome::LeaseRefused);
  EXPECT_EQ(done.error, EINVAL);
  EXPECT_EQ(done.failure(), RemovalFailure::None);
  expect_untouched("directory");
}

// The removal itself stopping: its outcome and errno reach the caller, with
// the reason remove_held_file's outcome stands for.
TEST_F(RemoveUnderLease, StoppedRemovalSaysHowAndWhy) {
  const UniqueFd elsewhere = test::open_directory("/proc");
  ASSERT_TRUE(elsewhere.valid());
  LeasedRemoval done = remove(elsewhere.get());
  EXPECT_EQ(done.outcome, LeasedOutcome::RemovalStopped);
  EXPECT_EQ(done.removal, HeldRemoval::NotRemoved);
  EXPECT_EQ(done.error, EXDEV);
  EXPECT_EQ(done.failure(), RemovalFailure::CrossesMounts);
  expect_untouched("holding directory on another mount");

  // Held read-only, the file cannot be emptied: it goes back whole.
  held = UniqueFd(::openat(store_fd.get(), "f", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  done = remove();
  EXPECT_EQ(done.outcome, LeasedOutcome::RemovalStopped);
  EXPECT_EQ(done.removal, HeldRemoval::NotRemoved);
  EXPECT_TRUE(done.error == EINVAL || done.error == EBADF) << done.error;
  EXPECT_EQ(done.failure(), RemovalFailure::KernelRefused);
  EXPECT_FALSE(done.entry_gone());
  expect_untouched("held read-only");
  EXPECT_EQ(::fcntl(held.get(), F_GETLEASE), F_UNLCK);
}

// A second link keeps the file alive after its entry goes: the entry is
// gone, and the caller hears that the file is not.
TEST_F(RemoveUnderLease, LinkLeftElsewhereIsNoRemoval) {
  ASSERT_EQ(::link((store + "/f").c_str(), tmp.join("kept").c_str()), 0);
  const LeasedRemoval done = remove();
  EXPECT_EQ(done.outcome, LeasedOutcome::LinkLeft);
  EXPECT_EQ(done.removal, HeldRemoval::Removed);
  EXPECT_TRUE(done.entry_gone());
  EXPECT_EQ(done.failure(), RemovalFailure::None);
  EXPECT_EQ(names_in(store), std::set<std::string>{});
  EXPECT_EQ(names_in(holding), std::set<std::string>{});
  EXPECT_EQ(test::inode_at(tmp.join("kept")), held_inode);
}

}  // namespace
}  // namespace quarry781
