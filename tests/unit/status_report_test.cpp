// The status report's reading of literal device states, and its next steps
// held to the words of docs/refusals.md. (On simulated devices, with states
// the real program leaves: tests/reliability, status-states.)
#include <algorithm>

#include <gtest/gtest.h>

#include "device_status.h"
#include "status_report.h"
#include "support/text_file.h"

namespace quarry781::status {
namespace {

const std::string kJournalStart =
    "{\"schema\":\"quarry781-ota-backup-finish-result-v1\",\"transaction\":\"t\","
    "\"manifest_sha256\":\"m\",";

std::string journal(const std::string& phase, const std::string& error, int code,
                    const std::string& flags) {
  return kJournalStart + "\"phase\":\"" + phase + "\",\"error\":\"" + error +
         "\",\"exit_code\":" + std::to_string(code) + flags + "}\n";
}

// The page's text with every run of spaces and line ends as one space: its
// sentences are wrapped.
std::string flowed(const std::string& text) {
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
  ASSERT_FALSE(page.empty());
  for (const std::string& step : quoted_refusal_steps())
    EXPECT_NE(page.find(step), std::string::npos) << step;
  EXPECT_EQ(
      refusal_next_step("finish_partial_cleanup_pending:OTA transaction contains unknown files"),
      "check `backup_removed`, `record_removed`, `active_directory_removed` and the store");
  EXPECT_EQ(refusal_next_step("finish_active_input_consumer_preserve"), "");
}

TEST(StatusReport, DocumentsAreReadWholeOrNotAtAll) {
  const RunDocument read = parse_run_document(
      journal("OTA_BACKUP_FINISH_PENDING", "finish_stage_unlink_pending", 2,
              ",\"intent_durable\":true,\"cleanup_attempted\":true,\"backup_removed\":false"));
  EXPECT_TRUE(read.readable);
  EXPECT_EQ(read.phase, "OTA_BACKUP_FINISH_PENDING");
  EXPECT_EQ(read.error, "finish_stage_unlink_pending");
  EXPECT_EQ(read.exit_code, 2);
  EXPECT_EQ(read.flags, (std::vector<std::string>{"intent_durable", "cleanup_attempted"}));
  const std::string whole = journal("INTENT_DURABLE", "", 2, "");
  for (const std::string& torn :
       {whole.substr(0, whole.size() / 2), whole.substr(0, whole.size() - 1), whole + whole,
        std::string()}) {
    EXPECT_FALSE(parse_run_document(torn).readable) << torn;
  }
}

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

void with_run(DeviceStatus& status, const std::string& journal_text) {
  status.intent = parse_run_document(journal("VALIDATED", "", 2, ""));
  status.intent.links = 1;
  status.journal = parse_run_document(journal_text);
  status.journal.links = 1;
}

TEST(StatusReport, VerdictsOfLiteralStates) {
  struct Case {
    const char* name;
    DeviceStatus status;
    std::string verdict;
    bool needs_operator;
    bool agrees;
    std::string step;  // a next step that must be given
  };
  std::vector<Case> cases;
  cases.push_back({"no run", device_with("untouched"), "no_run", false, true,
                   "run `inspect`, then `finish`, within the manifest's window"});
  {
    DeviceStatus no_directory = device_with("untouched");
    no_directory.finish_directory_usable = false;
    no_directory.finish_directory_problem = "open /data/x (errno 2: No such file or directory)";
    cases.push_back({"no finish directory", no_directory, "no_run", true, false,
                     "create `ota-backup-finish` in the workspace as root, mode 0700; remove any "
                     "link"});
    DeviceStatus torn = device_with("untouched");
    with_run(torn, journal("INTENT_DURABLE", "", 2, ""));
    torn.journal = parse_run_document("{\"schema\":");
    torn.journal.present = true;
    cases.push_back({"torn journal", torn, "stopped", true, false, ""});
  }
  {
    // A completed device read by a user who cannot read the store or the
    // finish directory: nothing is told from what was not read.
    DeviceStatus unreadable = device_with("removed");
    unreadable.finish_directory_usable = false;
    unreadable.finish_directory_problem = "open (errno 13: Permission denied)";
    unreadable.unreadable = {"/data/.morvane-ota-transactions: permission denied"};
    cases.push_back({"cannot read", unreadable, "cannot_tell", true, false,
                     "run it again as root (`adb shell su -c ...`): this user cannot read what is "
                     "listed, and nothing is told from it"});
  }
  {
    DeviceStatus done = device_with("removed");
    done.stage.present = false;
    with_run(done, journal("OTA_BACKUP_FINISH_COMPLETED", "", 0, ",\"stage_removed\":true"));
    cases.push_back({"completed", done, "completed", false, true,
                     "nothing: the operation ran and is never repeated; keep the journal"});
    DeviceStatus stage_back = done;
    stage_back.stage.present = true;
    cases.push_back({"completed, stage file back", stage_back, "completed", true, false,
                     "the disk does not agree with the journal: do not repair from the journal "
                     "alone; find out who changed the device"});
  }
  {
    DeviceStatus stopped = device_with("completed");
    with_run(stopped,
             journal("OTA_BACKUP_FINISH_PENDING",
                     "finish_partial_cleanup_pending:OTA transaction contains unknown files", 2,
                     ",\"mark_completed_committed\":true,\"cleanup_attempted\":true"));
    cases.push_back({"stopped in the cleanup", stopped, "stopped", true, true,
                     "check `backup_removed`, `record_removed`, `active_directory_removed` and "
                     "the store"});
    DeviceStatus claims = stopped;
    claims.journal.flags.push_back("backup_removed");
    cases.push_back({"journal claims a removal the disk lacks", claims, "stopped", true, false,
                     "The program never resumes: read the journal, repair by hand what the "
                     "`_pending` token names, then remove both files."});
  }
  {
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
    cases.push_back({"killed inside the cleanup, backup held", held, "stopped", true, true,
                     "`.held-for-removal.812.1` in the finish directory holds the bytes the record "
                     "names as its backup: what a removal took out of its place and did not finish "
                     "removing. If it is the pinned object (compare its inode 14 with the pins "
                     "file's store.backup_inode), remove it by hand; anything else: move it back "
                     "by hand"});
    DeviceStatus held_late = held;
    held_late.journal = parse_run_document(journal("COMPLETED_RECORD_DURABLE", "", 2, ""));
    held_late.store.leaves = {"agent.backup", "record"};
    cases.push_back(
        {"held object where no removal was under way", held_late, "stopped", true, false, ""});
  }
  {
    // Stopped between the intent's link and the removal of its temporary:
    // two links, the temporary beside it; harmless.
    DeviceStatus linked = device_with("untouched");
    linked.intent = parse_run_document(journal("VALIDATED", "", 2, ""));
    linked.intent.links = 2;
    Leftover temporary;
    temporary.kind = Leftover::Kind::IntentTemporary;
    temporary.name = ".operation.intent.v1.812.1";
    temporary.type = "file";
    temporary.links = 2;
    linked.leftovers.push_back(temporary);
    cases.push_back({"intent with its temporary name", linked, "stopped", true, true,
                     "`.operation.intent.v1.812.1`: the intent's temporary name, a second link of "
                     "the intent left by a run stopped right after publishing it; harmless, "
                     "nothing reads it"});
  }
  for (const Case& c : cases) {
    const StatusReport report = assess(c.status);
    EXPECT_EQ(report.verdict, c.verdict) << c.name;
    EXPECT_EQ(report.needs_operator, c.needs_operator) << c.name;
    EXPECT_EQ(report.disk_agrees, c.agrees) << c.name;
    if (c.step.empty()) continue;
    EXPECT_NE(std::find(report.next_steps.begin(), report.next_steps.end(), c.step),
              report.next_steps.end())
        << c.name;
  }
}

}  // namespace
}  // namespace quarry781::status
