/*
 * Exercises the bounded reader for kernel-provided files against real /proc entries and against
 * temporary files with chosen modes and owners. The cases cover content whose reported size is
 * zero, the size limit, the checks of owner, mode and type, and symbolic links. The tests that
 * change a file's owner or a process's ids need root privileges.
 */
#include "fs/kernel_stream.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fs_test_util.h"
#include "support/temp_dir.h"

namespace quarry781 {
namespace {

using test::errno_suffix;
using test::thrown;

TEST(KernelStream, ReadsProcSelfStatusWhoseSizeIsZero) {
  struct stat st;
  ASSERT_EQ(::stat("/proc/self/status", &st), 0);
  // procfs reports no length here, so the content has to come from reading until end of file; a
  // reader that relied on st_size would return nothing.
  EXPECT_EQ(st.st_size, 0);
  const std::string status = read_kernel_stream("/proc/self/status", 16384);
  EXPECT_EQ(status.rfind("Name:\t", 0), 0u);
  EXPECT_NE(status.find("\nPid:\t" + std::to_string(::getpid()) + "\n"), std::string::npos);
}

TEST(KernelStream, BoundIsInclusiveAndCheckedAsBytesArrive) {
  test::TempDir dir;
  const std::string path = dir.write("stream", std::string(5000, 'k'));
  // 5000 bytes pass under a limit of 5000 and fail under 4999. An empty file is a valid result,
  // not an error.
  EXPECT_EQ(read_kernel_stream(path, 5000).size(), 5000u);
  EXPECT_EQ(thrown([&] { read_kernel_stream(path, 4999); }), "kernel_stream_size_exceeded");
  EXPECT_EQ(read_kernel_stream(dir.write("empty", ""), 16), "");
}

TEST(KernelStream, MetadataRules) {
  test::TempDir dir;
  EXPECT_EQ(thrown([&] { read_kernel_stream(dir.write("a", "x", 0644), 16); }), "<nothing thrown>");
  // Write permission for the group alone (0664) is already enough for a refusal.
  EXPECT_EQ(thrown([&] { read_kernel_stream(dir.write("b", "x", 0666), 16); }),
            "kernel_stream_metadata_invalid");
  EXPECT_EQ(thrown([&] { read_kernel_stream(dir.write("c", "x", 0664), 16); }),
            "kernel_stream_metadata_invalid");
  const std::string foreign = dir.write("d", "x", 0644);
  // Content and mode equal those of the accepted case, which leaves the owner as the cause of the
  // refusal.
  ASSERT_EQ(::chown(foreign.c_str(), 2000, 0), 0);
  EXPECT_EQ(thrown([&] { read_kernel_stream(foreign, 16); }), "kernel_stream_metadata_invalid");
  EXPECT_EQ(thrown([&] { read_kernel_stream(dir.mkdir("e"), 16); }),
            "kernel_stream_metadata_invalid");
}

TEST(KernelStream, FinalLinkIsRefusedButIntermediateLinksAreFollowed) {
  test::TempDir dir;
  ASSERT_EQ(::symlink("/proc/self/status", dir.join("link").c_str()), 0);
  EXPECT_EQ(thrown([&] { read_kernel_stream(dir.join("link"), 16384); }),
            "open kernel stream " + dir.join("link") + errno_suffix(ELOOP));
  // /proc/self is itself a link; only the last component must not be one.
  EXPECT_FALSE(read_kernel_stream("/proc/self/status", 8192).empty());
}

TEST(KernelStream, MissingFileNamesThePath) {
  EXPECT_EQ(thrown([&] { read_kernel_stream("/proc/self/no-such-entry", 16); }),
            "open kernel stream /proc/self/no-such-entry" + errno_suffix(ENOENT));
}

// The /proc files of a process whose effective uid is not 0 belong to that
// uid and are refused; those of a root process are read.
TEST(KernelStream, ProcFilesOfANonRootProcessAreRefused) {
  // The pipe holds the parent back until the child has dropped its ids; otherwise the parent could
  // look at /proc while the child still ran as root.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    // The group ids go first, because a process that has given up uid 0 may no longer set them
    // freely.
    if (::setresgid(2000, 2000, 2000) != 0 || ::setresuid(2000, 2000, 2000) != 0) _exit(1);
    // Changing ids clears the dumpable flag, which would make the kernel
    // show this process's files as root's; an ordinary process is dumpable.
    if (::prctl(PR_SET_DUMPABLE, 1) != 0) _exit(1);
    // After this byte the child waits in pause until it is killed, which keeps its /proc entry
    // present for the parent.
    if (::write(ready[1], "r", 1) != 1) _exit(1);
    ::pause();
    _exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // If the child exited early, read returns 0, because the parent has closed its own write end;
  // the test then fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  const std::string base = "/proc/" + std::to_string(child);
  const std::string outcome = thrown([&] { read_kernel_stream(base + "/status", 16384); });
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(outcome, "kernel_stream_metadata_invalid");
  EXPECT_FALSE(read_kernel_stream("/proc/1/stat", 8192).empty());
}

}  // namespace
}  // namespace quarry781
