// Failure paths of the intent and the journal on the real kernel: the probe
// runs one operation under strace, which makes exactly one system call fail
// (or return early) without any hook in the program.
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "finish/write_all.h"
#include "fs_test_util.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace quarry781 {
namespace {

struct Injected {
  const char* name;
  const char* command;  // "intent" or "journal"
  const char* inject;   // strace's SYSCALL:...:when=N
  const char* printed;
  std::set<std::string> names;  // what the directory holds afterwards
};

class JournalFaults : public ::testing::Test {
 protected:
  // Runs the case in a fresh directory; for "journal" it holds an old
  // journal first. Returns the directory.
  std::string run(const Injected& c) {
    const std::string dir = dir_.join(std::to_string(++runs_));
    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0);
    if (std::string(c.command) == "journal") {
      test::write_text_file(dir + "/journal.v1", "old\n");
      EXPECT_EQ(::chmod((dir + "/journal.v1").c_str(), 0600), 0);
    }
    // LeakSanitizer cannot run under ptrace (sanitized builds).
    const test::ProgramResult probe = test::run_program(
        OTA_FINISH_STRACE,
        {"-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0",
         std::string("--inject=") + c.inject, FINISH_JOURNAL_PROBE, c.command, dir});
    EXPECT_EQ(probe.out, std::string(c.printed) + "\n") << c.name << ": " << probe.err;
    EXPECT_EQ(test::names_in(dir), c.names) << c.name;
    return dir;
  }

  test::TempDir dir_;
  int runs_ = 0;
};

// The intent is published whole or not at all: a failure before its link
// leaves nothing (the temporary removed), one after it the complete intent.
TEST_F(JournalFaults, IntentFailuresLeaveNoJournal) {
  const std::set<std::string> intent_only = {"operation.intent.v1"};
  const std::vector<Injected> cases = {
      {"intent fsync", "intent", "fsync:error=EIO:when=1", "finish_intent_not_durable", {}},
      {"intent write fails", "intent", "write:error=ENOSPC:when=1", "write_failed", {}},
      {"intent write writes nothing", "intent", "write:retval=0:when=1", "write_failed", {}},
      {"link fails", "intent", "linkat:error=EIO:when=1", "finish_intent_not_durable", {}},
      {"temporary's removal fails",
       "intent",
       "unlinkat:error=EIO:when=1",
       "finish_intent_not_durable",
       {"operation.intent.v1"}},
      {"directory fsync after the intent", "intent", "fsync:error=EIO:when=2",
       "finish_intent_not_durable", intent_only},
      {"first journal's file fsync", "intent", "fsync:error=EIO:when=3",
       "finish_journal_not_durable:persist handoff replacement failed", intent_only},
  };
  for (const Injected& c : cases) {
    const std::string dir = run(c);
    if (c.names.empty()) continue;
    const std::string intent = test::read_text_file(dir + "/operation.intent.v1");
    EXPECT_NE(intent.find("\"phase\":\"VALIDATED\""), std::string::npos) << c.name;
    EXPECT_EQ(intent.find('\n'), intent.size() - 1) << c.name;  // one whole line
  }
}

// A name taken between the check and the link: the link refuses, and the
// run's temporary is removed.
TEST_F(JournalFaults, IntentLinkOntoAnExistingNameRefuses) {
  run({"link finds the name taken",
       "intent",
       "linkat:error=EEXIST:when=1",
       "finish_operation_intent_consumed",
       {}});
}

TEST_F(JournalFaults, InterruptedWritesAreRetried) {
  const std::set<std::string> both = {"journal.v1", "operation.intent.v1"};
  for (const char* inject : {"write:error=EINTR:when=1", "write:error=EINTR:when=2"}) {
    const std::string dir = run({inject, "intent", inject, "ok", both});
    EXPECT_NE(test::read_text_file(dir + "/journal.v1").find("\"phase\":\"INTENT_DURABLE\""),
              std::string::npos);
    EXPECT_EQ(test::read_text_file(dir + "/operation.intent.v1").back(), '\n');
  }
}

TEST_F(JournalFaults, FailedReplacementKeepsTheOldJournalAndRemovesTheTemporary) {
  const std::set<std::string> journal_only = {"journal.v1"};
  const char kPersist[] = "finish_journal_not_durable:persist handoff replacement failed";
  const std::vector<Injected> cases = {
      {"temporary fsync", "journal", "fsync:error=EIO:when=1", kPersist, journal_only},
      {"temporary write", "journal", "write:error=EIO:when=1", kPersist, journal_only},
      {"temporary write writes nothing", "journal", "write:retval=0:when=1", kPersist,
       journal_only},
      {"rename", "journal", "renameat:error=EIO:when=1", kPersist, journal_only},
  };
  for (const Injected& c : cases) {
    EXPECT_EQ(test::read_text_file(run(c) + "/journal.v1"), "old\n") << c.name;
  }
}

// The rename is done but not known durable: the new journal is in place and
// the write still fails.
TEST_F(JournalFaults, DirectoryFsyncAfterTheRenameFailsWithTheNewContentInPlace) {
  const std::string dir = run({"directory fsync",
                               "journal",
                               "fsync:error=EIO:when=2",
                               "finish_journal_not_durable:persist handoff replacement failed",
                               {"journal.v1"}});
  EXPECT_NE(test::read_text_file(dir + "/journal.v1").find("\"phase\":\"MARK_COMPLETED_INTENT\""),
            std::string::npos);
}

TEST(WriteAll, EmptyWriteSucceedsWithoutTouchingTheDescriptor) {
  EXPECT_NO_THROW(write_all(-1, "", 0));
  EXPECT_EQ(test::thrown([] { write_all(-1, "x", 1); }), "write_failed");
}

}  // namespace
}  // namespace quarry781
