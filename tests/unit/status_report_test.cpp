// The status report's reading of literal device states, its next steps held
// to the words of docs/refusals.md and its recovery rows to the table of
// docs/operator-workflow.md, and its reading of real directories, a copy of
// /data among them. (On simulated devices, with states the real program
// leaves: tests/device/device_status_test.cpp and tests/reliability,
// status-states.)
#include <errno.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "base/device_paths.h"
#include "data_root.h"
#include "device_status.h"
#include "recovery_rows.h"
#include "status_render.h"
#include "status_report.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace quarry781::status {
namespace {

// The opening members shared by the test documents. The text stops after a comma, so it is no JSON
// document until journal() adds the rest.
const std::string kJournalStart =
    "{\"schema\":\"quarry781-ota-backup-finish-result-v1\",\"transaction\":\"t\","
    "\"manifest_sha256\":\"m\",";

// Builds one line of JSON as plain text, with nothing escaped: phase and error must hold no quote
// or backslash. flags is raw JSON placed after the exit code, so it is either empty or starts with
// its own comma, as in ",\"stage_removed\":true".
std::string journal(const std::string& phase, const std::string& error, int code,
                    const std::string& flags) {
  return kJournalStart + "\"phase\":\"" + phase + "\",\"error\":\"" + error +
         "\",\"exit_code\":" + std::to_string(code) + flags + "}\n";
}

// The page's text with every run of spaces and line ends as one space: its
// sentences are wrapped.
std::string flowed(const std::string& text) {
  // Only spaces and line feeds are folded. "a\n  b" gives "a b": the line feed becomes a space,
  // and the two spaces after it are dropped because out already ends in one. A space at the very
  // start is kept.
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n';
    if (space && !out.empty() && out.back() == ' ') continue;
    out += space ? ' ' : c;
  }
  return out;
}

TEST(StatusReport, NextStepsAreTheWordsOfTheRefusalsPage) {
  const std::string page =
      flowed(test::read_text_file(std::string(OTA_FINISH_SOURCE_DIR) + "/docs/refusals.md"));
  // Stops here on an empty page, which would otherwise be reported once for each quoted step.
  ASSERT_FALSE(page.empty());
  for (const std::string& step : quoted_refusal_steps())
    EXPECT_NE(page.find(step), std::string::npos) << step;
  // The error carries a detail after its colon, and the step must still be found. The next check
  // covers an error that has no step of its own and gives an empty string.
  EXPECT_EQ(
      refusal_next_step("finish_partial_cleanup_pending:OTA transaction contains unknown files"),
      "check `backup_removed`, `record_removed`, `active_directory_removed` and the store");
  EXPECT_EQ(refusal_next_step("finish_active_input_consumer_preserve"), "");
}

// The first half reads a whole document, the second gives the same parser texts that a broken
// write could leave.
TEST(StatusReport, DocumentsAreReadWholeOrNotAtAll) {
  const RunDocument read = parse_run_document(
      journal("OTA_BACKUP_FINISH_PENDING", "finish_stage_unlink_pending", 2,
              ",\"intent_durable\":true,\"cleanup_attempted\":true,\"backup_removed\":false"));
  EXPECT_TRUE(read.readable);
  EXPECT_EQ(read.phase, "OTA_BACKUP_FINISH_PENDING");
  EXPECT_EQ(read.error, "finish_stage_unlink_pending");
  EXPECT_EQ(read.exit_code, 2);
  // Only flags whose value is true are listed, in the document's order: backup_removed is in the
  // text as false and so is not here.
  EXPECT_EQ(read.flags, (std::vector<std::string>{"intent_durable", "cleanup_attempted"}));
  const std::string whole = journal("INTENT_DURABLE", "", 2, "");
  // Four broken forms: the first half, all but the final line feed, the document twice, and
  // nothing. The second is complete JSON, so the closing line feed is itself part of what makes a
  // document whole.
  for (const std::string& torn :
       {whole.substr(0, whole.size() / 2), whole.substr(0, whole.size() - 1), whole + whole,
        std::string()}) {
    EXPECT_FALSE(parse_run_document(torn).readable) << torn;
  }
}

// Makes a device on which no finish has left an intent or a journal. "removed" returns early, with
// the store's root and lease file but no active directory; "completed" sets the record's phase to
// completed; any other word, such as "untouched", gives handoff_requested. The stage file is
// present in all of them, so a case for a finished device has to clear stage.present itself.
DeviceStatus device_with(const std::string& store_state) {
  DeviceStatus status;
  status.finish_directory_usable = true;
  status.store.root_present = true;
  status.store.lease_file_present = true;
  status.stage.present = true;
  status.stage.exact = true;
  if (store_state == "removed") return status;
  status.store.active_present = true;
  status.store.active_openable = true;
  status.store.leaves = {"agent.backup", "record"};
  status.store.record_valid = true;
  status.store.record_phase = store_state == "completed" ? "completed" : "handoff_requested";
  return status;
}

// Adds an intent and the given journal to a device. The link counts are set by hand because the
// parser is given only text. One link is the normal count; the case with a leftover temporary name
// uses two.
void with_run(DeviceStatus& status, const std::string& journal_text) {
  status.intent = parse_run_document(journal("VALIDATED", "", 2, ""));
  status.intent.links = 1;
  status.journal = parse_run_document(journal_text);
  status.journal.links = 1;
}

// Matches a whole step, so a changed word anywhere in the expected sentence fails the test.
bool has(const std::vector<std::string>& steps, const std::string& step) {
  return std::find(steps.begin(), steps.end(), step) != steps.end();
}

// Matches only at the start: rfind with position 0 can find nothing further along, so the same
// words in the middle of a step do not count.
bool has_starting(const std::vector<std::string>& steps, const std::string& start) {
  for (const std::string& step : steps) {
    if (step.rfind(start, 0) == 0) return true;
  }
  return false;
}

// Uses one path both as the device's name for the object and as the path that was read. The two
// differ when a copy is read, as in ReasonsAreTheSystemsText.
Unreadable unreadable_at(const std::string& path, int error) {
  return {path, path, reason_of(error)};
}

// Each case fills in a DeviceStatus by hand, so assess() is tested without touching a disk. Many
// cases copy an earlier one and change a single fact, which shows that this fact alone moves the
// verdict, the row or the agreement; editing an earlier case therefore changes the later ones
// copied from it.
TEST(StatusReport, VerdictsOfLiteralStates) {
  struct Case {
    const char* name;
    DeviceStatus status;
    std::string verdict;
    std::string state;  // the recovery row the report prints
    bool needs_operator;
    bool agrees;
    std::string step;  // another next step that must be given
  };
  std::vector<Case> cases;
  // Never run, or stopped in its checks before the intent: no file either way.
  cases.push_back(
      {"nothing changed", device_with("untouched"), "no_run", kNothingChanged, false, true, ""});
  {
    // Three fields describe one condition and are set together: not usable, absent, and the words
    // for the problem.
    DeviceStatus no_directory = device_with("untouched");
    no_directory.finish_directory_usable = false;
    no_directory.finish_directory_absent = true;
    no_directory.finish_directory_problem = "absent";
    cases.push_back(
        {"no finish directory", no_directory, "no_run", kNoFinishDirectory, true, false, ""});
    // Still unusable, but something stands at the path. That must select another recovery row,
    // since making the directory is advice only for one that is missing.
    DeviceStatus replaced = no_directory;
    replaced.finish_directory_absent = false;
    replaced.finish_directory_problem = "a symbolic link, not a directory";
    cases.push_back({"finish directory replaced by a link", replaced, "no_run",
                     kFinishDirectoryUnusable, true, false, ""});
    DeviceStatus torn = device_with("untouched");
    with_run(torn, journal("INTENT_DURABLE", "", 2, ""));
    // Replaces the journal that with_run() set. present is then set by hand, because a journal
    // that exists but cannot be parsed must be told from no journal at all.
    torn.journal = parse_run_document("{\"schema\":");
    torn.journal.present = true;
    cases.push_back({"torn journal", torn, "stopped", kUnknownRunState, true, false,
                     "the run's state is unknown: its files are not what a finish writes"});
    // The disk is as a completed finish leaves it, with the store removed and the stage file gone.
    // Only the exit code contradicts the phase, and that is enough to make the run's state
    // unknown.
    DeviceStatus completed_but_failed = device_with("removed");
    completed_but_failed.stage.present = false;
    with_run(completed_but_failed, journal("OTA_BACKUP_FINISH_COMPLETED", "", 2, ""));
    cases.push_back({"a completion journalled with status 2", completed_but_failed, "stopped",
                     kUnknownRunState, true, false,
                     "the journal records OTA_BACKUP_FINISH_COMPLETED with exit_code 2: no finish "
                     "journals that"});
  }
  {
    // A completed device read by a user who cannot read the store or the
    // finish directory: nothing is told from what was not read.
    DeviceStatus unreadable = device_with("removed");
    unreadable.finish_directory_usable = false;
    unreadable.unreadable = {unreadable_at(kStoreRootPath, EACCES)};
    cases.push_back({"cannot read", unreadable, "cannot_tell", kCannotTell, true, false,
                     "cannot read /data/.morvane-ota-transactions: permission denied (errno 13)"});
    // Any error but ENOENT leaves the fact unread, not absent.
    DeviceStatus failing = device_with("untouched");
    // The store and the stage file are as in the untouched case, yet one unread journal is enough
    // to turn no_run into cannot_tell.
    failing.unreadable = {unreadable_at(std::string(kFinishDirectory) + "/journal.v1", EIO)};
    cases.push_back(
        {"journal read fails", failing, "cannot_tell", kCannotTell, true, false,
         "cannot read /data/.morvane-quarry781-fullflow-20261016/ota-backup-finish/journal.v1: "
         "input/output error (errno 5)"});
  }
  {
    // A completed verdict without need of an operator takes all of this together: no active
    // directory, no stage file, the completed phase and exit code 0.
    DeviceStatus done = device_with("removed");
    done.stage.present = false;
    with_run(done, journal("OTA_BACKUP_FINISH_COMPLETED", "", 0, ",\"stage_removed\":true"));
    cases.push_back(
        {"completed", done, "completed", "OTA_BACKUP_FINISH_COMPLETED", false, true, ""});
    // The verdict stays completed, because the journal still says so, but the returned stage file
    // takes away the agreement and calls for an operator.
    DeviceStatus stage_back = done;
    stage_back.stage.present = true;
    cases.push_back({"completed, stage file back", stage_back, "completed",
                     "OTA_BACKUP_FINISH_COMPLETED", true, false,
                     "the disk does not agree with the journal: do not repair from the journal "
                     "alone; find out who changed the device"});
  }
  {
    // The journal's phase is OTA_BACKUP_FINISH_PENDING, which says only that the run stopped. The
    // expected row, STORE_CLEANUP_INTENT, reflects how far it got, as its flags tell. The expected
    // step is the one refusal_next_step() gives for this error.
    DeviceStatus stopped = device_with("completed");
    with_run(stopped,
             journal("OTA_BACKUP_FINISH_PENDING",
                     "finish_partial_cleanup_pending:OTA transaction contains unknown files", 2,
                     ",\"mark_completed_committed\":true,\"cleanup_attempted\":true"));
    cases.push_back({"stopped in the cleanup", stopped, "stopped", "STORE_CLEANUP_INTENT", true,
                     true,
                     "check `backup_removed`, `record_removed`, `active_directory_removed` and "
                     "the store"});
    // device_with("completed") still lists agent.backup in the store, so a journal flag saying it
    // was removed contradicts the disk.
    DeviceStatus claims = stopped;
    claims.journal.flags.push_back("backup_removed");
    cases.push_back({"journal claims a removal the disk lacks", claims, "stopped",
                     "STORE_CLEANUP_INTENT", true, false,
                     "the disk does not agree with the journal: do not repair from the journal "
                     "alone; find out who changed the device"});
    // The operator finished by hand what the run left: the disk is as a
    // completed finish leaves it, and still not what the journal says.
    DeviceStatus by_hand = device_with("removed");
    by_hand.stage.present = false;
    with_run(by_hand, journal("COMPLETED_RECORD_DURABLE", "", 2, ""));
    cases.push_back(
        {"finished by hand after the stop", by_hand, "stopped", kCompletedByHand, true, false, ""});
    // The error is empty, so the step has to say that the run was killed or lost power instead of
    // quoting a refusal.
    DeviceStatus before_intent_state = device_with("untouched");
    with_run(before_intent_state, journal("INTENT_DURABLE", "", 2, ""));
    cases.push_back({"stopped after the intent, nothing changed", before_intent_state, "stopped",
                     "INTENT_DURABLE", true, true,
                     "the run stopped at INTENT_DURABLE (no error recorded: the run was killed or "
                     "lost power)"});
  }
  {
    // The backup is missing from the store's leaves and appears as a leftover in the finish
    // directory instead. With cleanup_attempted in the journal that is a removal cut short, so the
    // disk still agrees with the journal.
    DeviceStatus held = device_with("completed");
    held.store.leaves = {"record"};
    with_run(held, journal("STORE_CLEANUP_INTENT", "", 2, ",\"cleanup_attempted\":true"));
    Leftover backup;
    backup.name = ".held-for-removal.812.1";
    backup.type = "file";
    backup.inode = 14;
    backup.links = 1;
    backup.looks_like = "backup";
    held.leftovers.push_back(backup);
    cases.push_back({"killed inside the cleanup, backup held", held, "stopped",
                     "STORE_CLEANUP_INTENT", true, true,
                     "`.held-for-removal.812.1` in the finish directory holds the bytes the record "
                     "names as its backup: what a removal took out of its place and did not finish "
                     "removing. If it is the pinned object (compare its inode 14 with the pins "
                     "file's store.backup_inode), remove it by hand; anything else: move it back "
                     "by hand"});
    // A copy's inode numbers are its own: the step names the device's.
    DeviceStatus copied = held;
    copied.from_copy = true;
    cases.push_back({"the same, read from a copy", copied, "stopped", "STORE_CLEANUP_INTENT", true,
                     true,
                     "`.held-for-removal.812.1` in the finish directory holds the bytes the record "
                     "names as its backup: what a removal took out of its place and did not finish "
                     "removing. If it is the pinned object (compare its inode on the device (`ls "
                     "-i` there; a copy has inodes of its own) with the pins file's "
                     "store.backup_inode), remove it by hand; anything else: move it back by "
                     "hand"});
    // The same leftover, but the journal has no cleanup_attempted and the store holds both its
    // files again. No removal explains the held object now, so the agreement is lost.
    DeviceStatus held_late = held;
    held_late.journal = parse_run_document(journal("COMPLETED_RECORD_DURABLE", "", 2, ""));
    held_late.store.leaves = {"agent.backup", "record"};
    cases.push_back({"held object where no removal was under way", held_late, "stopped",
                     "COMPLETED_RECORD_DURABLE", true, false, ""});
  }
  {
    // Stopped between the intent's link and the removal of its temporary:
    // two links, the temporary beside it; harmless.
    DeviceStatus linked = device_with("untouched");
    // Only the intent is set, since with_run() would add a journal and the state would no longer
    // be kIntentOnly. The count of 2 appears on the intent and on its temporary name because both
    // are links to one file.
    linked.intent = parse_run_document(journal("VALIDATED", "", 2, ""));
    linked.intent.links = 2;
    Leftover temporary;
    temporary.kind = Leftover::Kind::IntentTemporary;
    temporary.name = ".operation.intent.v1.812.1";
    temporary.type = "file";
    temporary.links = 2;
    linked.leftovers.push_back(temporary);
    cases.push_back({"intent with its temporary name", linked, "stopped", kIntentOnly, true, true,
                     "`.operation.intent.v1.812.1`: the intent's temporary name, a second link of "
                     "the intent left by a run stopped right after publishing it; harmless, "
                     "nothing reads it"});
  }
  // Checks the report's fields first, then that its steps carry the four parts of the recovery row
  // for the expected state.
  for (const Case& c : cases) {
    const StatusReport report = assess(c.status);
    EXPECT_EQ(report.verdict, c.verdict) << c.name;
    EXPECT_EQ(report.state, c.state) << c.name;
    EXPECT_EQ(report.needs_operator, c.needs_operator) << c.name;
    EXPECT_EQ(report.disk_agrees, c.agrees) << c.name;
    // The state's row, whole, and no rule shared by every stopped state.
    const RecoveryRow& row = recovery_row(c.state);
    for (const std::string& step :
         {"what the run changed: " + row.changed, "the end state to reach: " + row.end_state,
          "how: " + row.how, "the intent and the journal may be removed: " + row.files}) {
      EXPECT_TRUE(has(report.next_steps, step)) << c.name << ": " << step;
    }
    // This general sentence must not appear for any of the cases: the advice comes from the
    // state's own row.
    EXPECT_FALSE(has_starting(report.next_steps, "The program never resumes")) << c.name;
    // The finish directory is to be made only where it is missing.
    EXPECT_EQ(has_starting(report.next_steps, "how: `mkdir "), c.state == kNoFinishDirectory)
        << c.name;
    // An empty step means the case asks for nothing beyond its row. Otherwise the sentence may
    // stand among the next steps or the disagreements, since a contradiction is reported in the
    // latter.
    if (c.step.empty()) continue;
    EXPECT_TRUE(has(report.next_steps, c.step) || has(report.disagreements, c.step)) << c.name;
  }
}

// The words of the report on states where guessing would mislead: a fact
// that was not read is never printed as absent, and a run that changed
// nothing is not said to have stopped anywhere.
TEST(StatusReport, TextNeverTurnsUnreadIntoAbsent) {
  // device_with() sets lease_file_present to true, and only the unreadable entry says that it was
  // not read. That entry must win over the field: the text says "not read" and the JSON gives
  // null, neither true nor false.
  DeviceStatus lease_denied = device_with("untouched");
  lease_denied.unreadable = {unreadable_at(kLockPath, EACCES)};
  const std::string denied = render_text(lease_denied, assess(lease_denied));
  EXPECT_EQ(denied.rfind("ota-finish-status: cannot tell (run as root)\n", 0), 0u) << denied;
  EXPECT_EQ(denied.find("no lease file"), std::string::npos) << denied;
  EXPECT_NE(denied.find("; lease file not read"), std::string::npos) << denied;
  EXPECT_NE(denied.find("cannot read /data/.morvane-ota-transactions/.reclaim.lock: permission "
                        "denied (errno 13)"),
            std::string::npos)
      << denied;
  const std::string json = render_json(lease_denied, assess(lease_denied));
  EXPECT_NE(json.find("\"lease_file_present\":null"), std::string::npos) << json;

  // An I/O error is not cured by running as root, so the first line gives another reason than it
  // does for the permission error above.
  DeviceStatus broken = device_with("untouched");
  broken.unreadable = {unreadable_at(kStagePath, EIO)};
  const std::string failing = render_text(broken, assess(broken));
  EXPECT_EQ(failing.rfind("ota-finish-status: cannot tell (something could not be read)\n", 0), 0u)
      << failing;
  EXPECT_NE(failing.find("  stage file        /data/.dozore-stage: not read\n"), std::string::npos)
      << failing;

  const DeviceStatus untouched = device_with("untouched");
  const std::string fresh = render_text(untouched, assess(untouched));
  EXPECT_EQ(
      fresh.rfind("ota-finish-status: no finish has changed this device (nothing to undo)\n", 0),
      0u)
      << fresh;
  // With nothing to undo, the report must not tell the reader to create anything.
  EXPECT_EQ(fresh.find("create"), std::string::npos) << fresh;

  DeviceStatus torn = device_with("untouched");
  with_run(torn, journal("INTENT_DURABLE", "", 2, ""));
  torn.journal = parse_run_document("{\"schema\":");
  torn.journal.present = true;
  const std::string unknown = render_text(torn, assess(torn));
  // Neither sentence may be printed: a torn journal shows neither where the run stopped nor that
  // it changed nothing.
  EXPECT_EQ(unknown.find("the run stopped at"), std::string::npos) << unknown;
  EXPECT_EQ(unknown.find("nothing was changed"), std::string::npos) << unknown;
}

TEST(StatusReport, ReasonsAreTheSystemsText) {
  EXPECT_EQ(reason_of(EACCES), "permission denied (errno 13)");
  EXPECT_EQ(reason_of(ELOOP), "too many levels of symbolic links (errno 40)");
  DeviceStatus status;
  // The first path is the device's name for the object and is what unread() is asked about; the
  // second is where it was read, here inside a copy, and is what the message shows.
  status.unreadable = {{kActivePath, "/copy/.morvane-ota-transactions/active", reason_of(EIO)}};
  EXPECT_TRUE(status.unread(kActivePath));
  // What lies below an unread directory is unread too. Its parent is not, and neither is a
  // neighbour whose name merely begins the same way, so a plain prefix comparison would fail the
  // ".old" check.
  EXPECT_TRUE(status.unread(kRecordPath));
  EXPECT_FALSE(status.unread(kStoreRootPath));
  EXPECT_FALSE(status.unread(std::string(kActivePath) + ".old"));
  EXPECT_EQ(unreadable_text(status.unreadable[0]),
            "/copy/.morvane-ota-transactions/active: input/output error (errno 5)");
}

// The cells of the recovery table in docs/operator-workflow.md, one row of
// strings each, the state without its backquotes.
std::vector<std::vector<std::string>> page_rows() {
  const std::string page =
      test::read_text_file(std::string(OTA_FINISH_SOURCE_DIR) + "/docs/operator-workflow.md");
  // The line feeds around the heading make it match as a whole line. Without the heading the
  // function returns no rows, which the caller reports as a missing table.
  const size_t section = page.find("\n### Recovery: one row per state\n");
  std::vector<std::vector<std::string>> rows;
  if (section == std::string::npos) return rows;
  size_t at = page.find("\n|", section);
  // The header and its rule, then the rows, up to the first line that is
  // not one.
  for (int skipped = 0; at != std::string::npos && page.compare(at, 2, "\n|") == 0;) {
    // at stands on the line feed before a row and end on the one after it, which is also the one
    // before the next line. If the page ends without a line feed, end is npos: the last row is
    // still taken whole and the loop stops.
    const size_t end = page.find('\n', at + 1);
    const std::string line = page.substr(at + 1, end - at - 1);
    at = end;
    if (skipped++ < 2) continue;
    std::vector<std::string> cells;
    // A row opens with "| ", parts its cells with " | " and closes with " |". In "| `A` | b |" (11
    // characters) the first cell runs from 2 to the bar found at 5; the next starts at 8, finds no
    // further bar and ends at 11 - 2 = 9, giving "b".
    for (size_t from = 2; from < line.size();) {
      const size_t bar = line.find(" | ", from);
      const size_t stop = bar == std::string::npos ? line.size() - 2 : bar;
      cells.push_back(line.substr(from, stop - from));
      from = bar == std::string::npos ? line.size() : bar + 3;
    }
    // Takes off the first and last character, so "`A`" becomes "A" and can be compared with
    // RecoveryRow::state. A cell of two characters or fewer is left as it is.
    if (!cells.empty() && cells[0].size() > 2) cells[0] = cells[0].substr(1, cells[0].size() - 2);
    rows.push_back(cells);
  }
  return rows;
}

TEST(StatusReport, RecoveryRowsAreTheTableOfTheOperatorsGuide) {
  const std::vector<std::vector<std::string>> page = page_rows();
  const std::vector<RecoveryRow>& rows = recovery_rows();
  ASSERT_FALSE(page.empty()) << "no recovery table in docs/operator-workflow.md";
  for (const RecoveryRow& row : rows) {
    // The order must be that of the page's columns, because the whole row is compared at once: one
    // changed word in any cell fails it.
    const std::vector<std::string> cells = {row.state, row.changed, row.end_state, row.how,
                                            row.files};
    EXPECT_NE(std::find(page.begin(), page.end(), cells), page.end())
        << "not in the page's table as the report prints it: " << row.state;
  }
  // The other direction, by state alone: a row of the page must have a counterpart in the report.
  for (const std::vector<std::string>& cells : page) {
    const bool known = std::any_of(rows.begin(), rows.end(), [&](const RecoveryRow& row) {
      return !cells.empty() && row.state == cells[0];
    });
    EXPECT_TRUE(known) << "a row of the page the report does not know: "
                       << (cells.empty() ? "" : cells[0]);
  }
  // Two searches by content would miss a row that the page repeats; the equal counts catch it.
  EXPECT_EQ(page.size(), rows.size());
}

// A real directory tree standing for /data, read as a copy: as its owner
// it is read whole; as another user, whose search stops at the store and
// the finish directory, every fact behind them is unread, never absent.
TEST(StatusReport, ACopyReadByAnotherUserIsNotTakenForAbsent) {
  test::TempDir dir;
  // Lets the other user enter the top directory, so that the refusals checked below come from the
  // directories and files inside it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  dir.mkdir(".morvane-quarry781-fullflow-20261016", 0700);
  dir.mkdir(".morvane-quarry781-fullflow-20261016/ota-backup-finish", 0700);
  dir.mkdir(".morvane-ota-transactions", 0700);
  dir.write(".morvane-ota-transactions/.reclaim.lock", "", 0600);
  dir.write(".dozore-stage", "new_agent_started\n", 0600);
  DataRoot root;
  std::string reason;
  // Opened once, before the child gives up its identity; both readings go through this same root.
  ASSERT_TRUE(open_data_root(dir.path(), true, root, reason)) << reason;
  const DeviceStatus owner = read_device_status(root);
  EXPECT_TRUE(owner.unreadable.empty());
  EXPECT_TRUE(owner.finish_directory_usable);
  EXPECT_TRUE(owner.store.lease_file_present);
  EXPECT_EQ(assess(owner).store_state, "removed");

  // The groups go first and the user id last, because without root the process could no longer
  // change its groups. If a call fails, for instance when the test does not run as root, the child
  // returns 125 and the check for 3 fails.
  const test::ProgramResult other = test::run_child([&] {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(2000, 2000, 2000) != 0 ||
        ::setresuid(2000, 2000, 2000) != 0)
      return 125;
    const DeviceStatus status = read_device_status(root);
    const StatusReport report = assess(status);
    const std::string text = render_text(status, report);
    // 3 means that the whole text was written and the verdict was cannot_tell. It differs from 1
    // and from 125, so the parent can tell the three outcomes apart.
    return ::write(1, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                   report.verdict == "cannot_tell"
               ? 3
               : 1;
  });
  EXPECT_EQ(other.exit_status, 3) << other.out;
  // The first three lie behind directories of mode 0700. The stage file is in the open top
  // directory, and its own mode 0600 is what refuses the reader.
  for (const char* unread :
       {"/.morvane-quarry781-fullflow-20261016/ota-backup-finish: permission denied (errno 13)",
        "/.morvane-ota-transactions/.reclaim.lock: permission denied (errno 13)",
        "/.morvane-ota-transactions/active: permission denied (errno 13)",
        "/.dozore-stage: permission denied (errno 13)"}) {
    // The message names the path in the copy, under dir.path(), not the device's path under /data.
    EXPECT_NE(other.out.find("cannot read " + dir.path() + unread), std::string::npos)
        << unread << "\n"
        << other.out;
  }
  EXPECT_EQ(other.out.find("no lease file"), std::string::npos) << other.out;
  EXPECT_EQ(other.out.find("absent"), std::string::npos) << other.out;
}

// --root takes a directory walked without following a link; anything else
// is a usage error, not a report.
TEST(StatusReport, RootMustBeADirectoryReachedWithoutLinks) {
  test::TempDir dir;
  dir.mkdir("data");
  ASSERT_EQ(::symlink(dir.join("data").c_str(), dir.join("link").c_str()), 0);
  dir.write("file", "");
  // In turn: a relative path, a symbolic link to a good directory, a regular file, a missing name,
  // and the good directory with a trailing slash. The last shows that the spelling of the path is
  // checked too.
  for (const std::string& bad : {std::string("data"), dir.join("link"), dir.join("file"),
                                 dir.join("missing"), dir.join("data") + "/"}) {
    const test::ProgramResult result = test::run_program(OTA_FINISH_STATUS, {"--root", bad});
    EXPECT_EQ(result.exit_status, 2) << bad << result.out;
    EXPECT_EQ(result.out, "") << bad;
    EXPECT_EQ(result.err.rfind("ota-finish-status: --root " + bad + ": ", 0), 0u) << result.err;
  }
  const test::ProgramResult read =
      test::run_program(OTA_FINISH_STATUS, {"--root", dir.join("data")});
  // An empty directory is accepted as a root: the report is printed and the status is 1, distinct
  // from the 2 of a usage error.
  EXPECT_EQ(read.exit_status, 1) << read.out << read.err;
  EXPECT_NE(read.out.find("  read from         a copy of /data at " + dir.join("data") + "\n"),
            std::string::npos)
      << read.out;
  // The finish directory keeps its device path even when a copy is read; only the "read from" line
  // above names the copy.
  EXPECT_NE(read.out.find("  finish directory  " + std::string(kFinishDirectory) +
                          ": the workspace " + kWorkspaceDirectory + " is absent\n"),
            std::string::npos)
      << read.out;
}

}  // namespace
}  // namespace quarry781::status
