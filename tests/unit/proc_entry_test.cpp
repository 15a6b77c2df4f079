#include "recovery/proc_entry.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fs/unique_fd.h"
#include "fs_test_util.h"
#include "recovery/proc_gone.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace quarry781 {
namespace {

using test::thrown;

// Throws instead of asserting, because gtest's ASSERT macros only work in functions returning
// void.
uint32_t proc_device() {
  struct stat st;
  if (::stat("/proc/self/stat", &st) != 0) throw std::runtime_error("stat /proc/self/stat");
  return static_cast<uint32_t>(st.st_dev);
}

TEST(ProcEntry, ReadsStatAndMountinfoOfAProcess) {
  const UniqueFd self = test::open_directory("/proc/" + std::to_string(::getpid()));
  ASSERT_TRUE(self.valid());
  const std::string stat = read_proc_entry(self.get(), "stat", proc_device(), 4096);
  EXPECT_EQ(stat.rfind(std::to_string(::getpid()) + " (", 0), 0u);
  const std::string mountinfo = read_proc_entry(self.get(), "mountinfo", proc_device(), 2u << 20);
  EXPECT_NE(mountinfo.find(" - "), std::string::npos);
}

TEST(ProcEntry, OnlyStatAndMountinfoAreAllowed) {
  // Refused before anything is opened: the descriptor is not even valid.
  for (const char* name : {"status", "exe", "mounts", "../stat", "task/1/stat", "stat/", ""}) {
    EXPECT_EQ(thrown([&] { read_proc_entry(-1, name, proc_device(), 4096); }),
              "recovery_proc_entry_not_allowed")
        << name;
  }
}

TEST(ProcEntry, PartitionsOfTheProcRootIsRead) {
  const UniqueFd proc = test::open_directory("/proc");
  ASSERT_TRUE(proc.valid());
  const std::string partitions = read_proc_entry(proc.get(), "partitions", proc_device(), 1u << 20);
  EXPECT_EQ(partitions.rfind("major minor  #blocks  name\n", 0), 0u);
}

// The proof's documentation names every entry the reader reads.
TEST(ProcEntry, TheEntriesReadAreTheEntriesDocumented) {
  const std::string doc = test::read_text_file(std::string(OTA_FINISH_SOURCE_DIR) +
                                               "/docs/recovery-namespace-proof.md");
  const size_t row = doc.find("| `proc_entry.*` |");
  ASSERT_NE(row, std::string::npos);
  const std::string text = doc.substr(row, doc.find('\n', row) - row);
  for (const char* name : kProcEntryNames) {
    EXPECT_NE(text.find("`" + std::string(name) + "`"), std::string::npos) << name;
  }
}

TEST(ProcEntry, BoundIsInclusive) {
  const UniqueFd self = test::open_directory("/proc/self");
  const uint32_t size = static_cast<uint32_t>(
      read_proc_entry(self.get(), "mountinfo", proc_device(), 2u << 20).size());
  EXPECT_EQ(read_proc_entry(self.get(), "mountinfo", proc_device(), size).size(), size);
  EXPECT_EQ(thrown([&] { read_proc_entry(self.get(), "mountinfo", proc_device(), size - 1); }),
            "recovery_proc_stream_size_exceeded");
}

TEST(ProcEntry, NotTheExpectedProcfsOrNotProcfsAtAll) {
  const UniqueFd self = test::open_directory("/proc/self");
  EXPECT_EQ(thrown([&] { read_proc_entry(self.get(), "stat", proc_device() + 1, 4096); }),
            "recovery_proc_stream_metadata_invalid");

  // A look-alike directory on another file system.
  test::TempDir dir;
  dir.write("stat", "1 (x) S\n", 0444);
  ASSERT_EQ(::symlink("stat", dir.join("mountinfo").c_str()), 0);
  const UniqueFd fake = test::open_directory(dir.path());
  EXPECT_EQ(thrown([&] { read_proc_entry(fake.get(), "stat", proc_device(), 4096); }),
            "recovery_proc_stream_metadata_invalid");
  EXPECT_EQ(thrown([&] { read_proc_entry(fake.get(), "mountinfo", proc_device(), 4096); }),
            "open_recovery_proc_stream_failed");
}

TEST(ProcEntry, VanishedTaskIsProcGone) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  const UniqueFd dir = test::open_directory("/proc/" + std::to_string(child));
  ASSERT_TRUE(dir.valid());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The directory descriptor outlives the task; its entries answer ENOENT
  // or ESRCH, which marks the task as gone rather than the read as failed.
  try {
    read_proc_entry(dir.get(), "stat", proc_device(), 4096);
    ADD_FAILURE() << "nothing thrown";
  } catch (const quarry781_recovery::ProcGone& e) {
    EXPECT_STREQ(e.what(), "recovery_proc_task_disappeared");
  }
}

TEST(ProcEntry, RequireProcJudgesErrno) {
  errno = ESRCH;
  EXPECT_THROW(require_proc(false, "tok"), quarry781_recovery::ProcGone);
  errno = ENOENT;
  EXPECT_THROW(require_proc(false, "tok"), quarry781_recovery::ProcGone);
  errno = EACCES;
  EXPECT_EQ(thrown([] { require_proc(false, "tok"); }), "tok");
  // Set again because the checks above may have changed errno; a true condition must pass whatever
  // errno holds.
  errno = EACCES;
  EXPECT_NO_THROW(require_proc(true, "tok"));
}

}  // namespace
}  // namespace quarry781
