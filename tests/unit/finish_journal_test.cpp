/*
 * Writes the operation intent and the journal into a real directory and compares the files with
 * what render_result gives for the same record. write_operation_intent comes first and publishes
 * the intent once, then a first journal; write_journal replaces that journal at each later phase.
 * Both check the directory's mode and device against the FinishJournal, and the tests break one
 * condition at a time. Rendering also reads the global store guard, so the fixture resets it after
 * each test.
 */
#include "finish/finish_journal.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "base/device_paths.h"
#include "finish/finish_state.h"
#include "fs_test_util.h"
#include "store/store_guard.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace quarry781 {
namespace {

using test::thrown;

class FinishJournalFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    journal_.directory = dir_.mkdir("finish", 0700);
    struct stat st;
    ASSERT_EQ(::stat(journal_.directory.c_str(), &st), 0);
    // The directory's own device is the expected one, so writes pass until a test changes the
    // number or mounts something over the path.
    journal_.device = st.st_dev;
    result_.manifest_sha256 = std::string(64, 'a');
    result_.namespace_count = 3;
    result_.exposing_mount_count = 4;
  }
  void TearDown() override { store_guard() = StoreGuard{}; }

  std::string file(const char* name) const {
    return test::read_text_file(journal_.directory + "/" + name);
  }
  // lstat does not follow links, so even a dangling link under this name counts as existing.
  bool exists(const char* name) const {
    struct stat st;
    return ::lstat((journal_.directory + "/" + name).c_str(), &st) == 0;
  }

  test::TempDir dir_;
  FinishJournal journal_;
  FinishResult result_;
};

TEST_F(FinishJournalFiles, IntentHoldsTheValidatedDocumentAndTheJournalFollows) {
  // Copied before the call, which moves result_ on to INTENT_DURABLE. The intent must hold the
  // earlier state and the journal the later one.
  FinishResult validated = result_;
  write_operation_intent(journal_, result_);

  EXPECT_EQ(file(kIntentName), render_result(validated, 2));
  EXPECT_NE(file(kIntentName).find("\"phase\":\"VALIDATED\",\"error\":\"\",\"exit_code\":2,"),
            std::string::npos);
  EXPECT_TRUE(result_.intent_durable);
  EXPECT_EQ(result_.phase, "INTENT_DURABLE");
  EXPECT_EQ(file(kJournalName), render_result(result_, 2));
  EXPECT_NE(file(kJournalName).find("\"intent_durable\":true"), std::string::npos);

  // One line, 27 members: count the keys at the top level.
  const std::string intent = file(kIntentName);
  EXPECT_EQ(std::count(intent.begin(), intent.end(), '\n'), 1);
  EXPECT_EQ(intent.back(), '\n');
  // Counting colons counts keys only because no value in this record contains one; an error text
  // with a colon would break the sum.
  EXPECT_EQ(std::count(intent.begin(), intent.end(), ':'), 27);
  for (const char* name : {kIntentName, kJournalName}) {
    struct stat st;
    ASSERT_EQ(::lstat((journal_.directory + "/" + name).c_str(), &st), 0);
    // The whole st_mode is compared, so the file type, the permissions and the absence of set-id
    // bits are checked together.
    EXPECT_EQ(st.st_mode, static_cast<mode_t>(S_IFREG | 0600)) << name;
    EXPECT_EQ(st.st_uid, 0u) << name;
    EXPECT_EQ(st.st_nlink, 1u) << name;
  }
}

TEST_F(FinishJournalFiles, IntentIsMadeOnceAndNeverRewritten) {
  FinishResult first = result_;
  write_operation_intent(journal_, first);
  const std::string intent = file(kIntentName);
  FinishResult second = result_;
  second.manifest_sha256 = std::string(64, 'b');
  // The refused run leaves both the file and its own record untouched: the phase stays VALIDATED
  // and intent_durable stays false, so the record claims nothing that did not happen.
  EXPECT_EQ(thrown([&] { write_operation_intent(journal_, second); }),
            "finish_operation_intent_consumed");
  EXPECT_EQ(file(kIntentName), intent);
  EXPECT_FALSE(second.intent_durable);
  EXPECT_EQ(second.phase, "VALIDATED");
}

TEST_F(FinishJournalFiles, EachJournalWriteReplacesTheWholeDocument) {
  write_operation_intent(journal_, result_);
  result_.phase = finish_state_name(FinishState::MarkCompletedIntent);
  result_.mark_completed_attempted = true;
  write_journal(journal_, result_, 2);
  EXPECT_EQ(file(kJournalName), render_result(result_, 2));
  result_.phase = finish_state_name(FinishState::FinishCompleted);
  // The exit code is an argument and not part of the record; the final write passes 0 where the
  // earlier ones passed 2.
  write_journal(journal_, result_, 0);
  EXPECT_NE(file(kJournalName)
                .find("\"phase\":\"OTA_BACKUP_FINISH_COMPLETED\",\"error\":\"\","
                      "\"exit_code\":0,"),
            std::string::npos);
}

// The directory is checked afresh for every write: a mode or device that
// changed after the intent stops the next journal write.
TEST_F(FinishJournalFiles, DirectoryIsCheckedAgainForEveryWrite) {
  write_operation_intent(journal_, result_);
  const std::string before = file(kJournalName);

  ASSERT_EQ(::chmod(journal_.directory.c_str(), 0755), 0);
  EXPECT_EQ(thrown([&] { write_journal(journal_, result_, 2); }),
            "finish_journal_not_durable:handoff root must be root:0700");
  // The mode is restored first, so the next refusal can only come from the device.
  ASSERT_EQ(::chmod(journal_.directory.c_str(), 0700), 0);

  FinishJournal elsewhere = journal_;
  elsewhere.device += 1;
  EXPECT_EQ(thrown([&] { write_journal(elsewhere, result_, 2); }),
            "finish_journal_not_durable:handoff root must be on the data partition");
  EXPECT_EQ(file(kJournalName), before);
}

TEST_F(FinishJournalFiles, UnusableDirectoryCreatesNoIntent) {
  ASSERT_EQ(::chmod(journal_.directory.c_str(), 0750), 0);
  // Failures before the intent exists carry the bare directory message; the
  // "finish_journal_not_durable:" prefix belongs to journal writes.
  EXPECT_EQ(thrown([&] { write_operation_intent(journal_, result_); }),
            "handoff root must be root:0700");
  FinishJournal missing = journal_;
  missing.directory += "/missing";
  // The mode is still 0750 here, but a missing directory already fails at the open.
  EXPECT_EQ(thrown([&] { write_operation_intent(missing, result_); }),
            "open handoff directory failed");
  ASSERT_EQ(::chmod(journal_.directory.c_str(), 0700), 0);
  EXPECT_FALSE(exists(kIntentName));
  EXPECT_FALSE(result_.intent_durable);
}

TEST_F(FinishJournalFiles, JournalThatIsALinkOrHasASecondLinkIsLeftAlone) {
  write_operation_intent(journal_, result_);
  const std::string journal_path = journal_.directory + "/" + kJournalName;
  const std::string other = dir_.join("other");
  // The real journal is moved aside, then put back under its name first as a symbolic link and
  // then as a second hard link.
  ASSERT_EQ(::rename(journal_path.c_str(), other.c_str()), 0);
  ASSERT_EQ(::symlink(other.c_str(), journal_path.c_str()), 0);
  EXPECT_EQ(thrown([&] { write_journal(journal_, result_, 2); }),
            "finish_journal_not_durable:persist handoff replacement failed");
  ASSERT_EQ(::unlink(journal_path.c_str()), 0);
  ASSERT_EQ(::link(other.c_str(), journal_path.c_str()), 0);
  EXPECT_EQ(thrown([&] { write_journal(journal_, result_, 2); }),
            "finish_journal_not_durable:persist handoff replacement failed");
  struct stat st;
  ASSERT_EQ(::lstat(journal_path.c_str(), &st), 0);
  // Still two links: a replacement by rename would have put a new file with one link under this
  // name.
  EXPECT_EQ(st.st_nlink, 2u);
}

// A file system mounted over the finish directory would keep the intent and
// the journal only until the next reboot: it is refused by its device.
TEST_F(FinishJournalFiles, TmpfsMountedOverTheDirectoryIsRefused) {
  const test::ProgramResult child = test::run_child([&] {
    if (::unshare(CLONE_NEWNS) != 0) return 10;
    // Private propagation keeps the tmpfs mount below from reaching the parent's mount namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 11;
    // mode=0700 meets the mode rule, leaving the device as the only reason to refuse.
    if (::mount("tmpfs", journal_.directory.c_str(), "tmpfs", 0, "mode=0700") != 0) return 12;
    FinishResult result = result_;
    const std::string message = thrown([&] { write_operation_intent(journal_, result); });
    // Each step has its own exit status, 10 to 13, so a failure shows where the child stopped.
    return message == "handoff root must be on the data partition" ? 0 : 13;
  });
  EXPECT_EQ(child.exit_status, 0);
  // Seen from the parent, which does not have the mount, the underlying directory is also still
  // empty of an intent.
  EXPECT_FALSE(exists(kIntentName));
}

}  // namespace
}  // namespace quarry781
