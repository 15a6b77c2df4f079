/*
 * Judges the state of /data after a finish run that was stopped, failed or crashed, by comparing
 * the disk with a baseline read before the run and with what the journal says. disk_violations
 * reduces the store to a named state, looks up which states the last journal phase allows, and
 * checks the stage file, the claimed effects and the unrelated objects as well. rerun_violations
 * then runs the program again and checks its answer. It may complete the finish and so change the
 * disk, which is why it has to come after disk_violations. Both return one text per violation, and
 * an empty list when the rules hold.
 */
#include "finish_invariants.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace quarry781::reliability {
namespace {

using test::kActiveDir;
using test::kFinishDir;
using test::kIntentPath;
using test::kJournalPath;
using test::kStageFile;
using test::kStoreRoot;

const char kSchemaStart[] = "{\"schema\":\"quarry781-ota-backup-finish-result-v1\",";

// A plain text search for the quoted key directly followed by :true, so false and a missing key
// give the same answer. The quotes keep one key from matching inside a longer one.
bool flag(const std::string& document, const std::string& key) {
  return document.find("\"" + key + "\":true") != std::string::npos;
}

// One complete result document on one line.
bool complete_document(const std::string& text) {
  // The first newline must be the last byte, which rules out a second line, and a document cut in
  // half fails on the missing "}" and newline.
  return text.rfind(kSchemaStart, 0) == 0 && text.size() > 2 &&
         text.compare(text.size() - 2, 2, "}\n") == 0 && text.find('\n') == text.size() - 1 &&
         !test::member(text, "phase").empty();
}

// The store states each last journal phase allows, whether the stage file
// may be present and may be absent, and whether an object may sit under a
// holding name in the finish directory (only while a removal is under way).
struct Allowed {
  std::set<std::string> store;
  bool stage_present;
  bool stage_absent;
  bool held = false;
};

// The states cleanup passes through, in order; a stop between two steps leaves one of them.
const std::set<std::string> kCleanup = {"completed", "backup removed", "record removed", "removed"};

Allowed allowed_by(const std::string& journal) {
  std::string phase = journal.empty() ? "" : test::member(journal, "phase");
  // Flags are tested from the last step to the first because earlier ones can still be set: with
  // cleanup_attempted and mark_completed_attempted both true, the phase becomes
  // STORE_CLEANUP_INTENT.
  if (phase == "OTA_BACKUP_FINISH_PENDING") {
    // A stopped run: the furthest step it started.
    phase = flag(journal, "stage_remove_attempted")     ? "EXACT_STAGE_REMOVE_INTENT"
            : flag(journal, "cleanup_attempted")        ? "STORE_CLEANUP_INTENT"
            : flag(journal, "mark_completed_attempted") ? "MARK_COMPLETED_INTENT"
                                                        : "INTENT_DURABLE";
  }
  // The values after the store states are stage_present, stage_absent and held. An INTENT row for
  // a step allows the disk before and after that step, since the stop may fall on either side:
  // under EXACT_STAGE_REMOVE_INTENT the stage file may be there or not. A row for a finished step
  // allows just its result.
  static const std::map<std::string, Allowed> table = {
      {"", {{"untouched"}, true, false}},
      {"INTENT_DURABLE", {{"untouched"}, true, false}},
      {"EXACT_EXISTING_STORE_LEASED", {{"untouched"}, true, false}},
      {"MARK_COMPLETED_INTENT", {{"untouched", "pending record left", "completed"}, true, false}},
      {"COMPLETED_RECORD_DURABLE", {{"completed"}, true, false}},
      {"STORE_CLEANUP_INTENT", {kCleanup, true, false, true}},
      {"STORE_BACKUP_CLEANED", {{"removed"}, true, false}},
      {"EXACT_STAGE_REMOVE_INTENT", {{"removed"}, true, true, true}},
      {"EXACT_STAGE_REMOVED", {{"removed"}, false, true}},
      {"OTA_BACKUP_FINISH_COMPLETED", {{"removed"}, false, true}},
  };
  const auto found = table.find(phase);
  // An unknown phase allows no store state and neither presence nor absence of the stage file, so
  // disk_violations reports it whatever the disk holds.
  return found == table.end() ? Allowed{{}, false, false} : found->second;
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ignored;
  // A directory that can't be opened gives an empty set instead of an exception, so a missing one
  // looks like an empty one; store_state therefore tests for existence first.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
    names.insert(entry.path().filename().string());
  return names;
}

std::string snapshot_of(test::FinishDevice& device) {
  return test::snapshot(device.device().host_path("/data"));
}

}  // namespace

std::string unrelated_entries(test::FinishDevice& device) {
  const auto host = [&](const std::string& path) { return device.device().host_path(path); };
  // The lines of these four paths themselves are left out, but other entries below /data, the
  // store root and the finish directory are still compared, the manifest and signature among them.
  const std::set<std::string> changing = {host("/data"), host(kStoreRoot), host(kFinishDir),
                                          host(kStageFile)};
  std::istringstream lines(snapshot_of(device));
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    const std::string path = line.substr(0, line.find(' '));
    const bool finish_file = path.rfind(host(kFinishDir) + "/", 0) == 0 &&
                             path != host(test::kManifestPath) &&
                             path != host(test::kSignaturePath);
    const bool in_active = path == host(kActiveDir) || path.rfind(host(kActiveDir) + "/", 0) == 0;
    if (changing.count(path) == 0 && !finish_file && !in_active) kept += line + "\n";
  }
  return kept;
}

// Must run before the first finish, while the store is untouched. The completed record is passed
// in because the disk doesn't hold it yet.
Baseline read_baseline(test::FinishDevice& device, const std::string& record_completed) {
  return {device.file(kActiveDir + "/record"), record_completed,
          device.file(kActiveDir + "/agent.backup"), device.file(kStageFile),
          unrelated_entries(device)};
}

// The names returned here are the ones used in the table of allowed_by, so the two must change
// together. Leaves are compared as a whole set: one extra file, or a changed backup or record,
// falls through to "unexpected", which no phase allows.
std::string store_state(test::FinishDevice& device, const Baseline& baseline) {
  if (!device.exists(kActiveDir)) return "removed";
  const std::set<std::string> leaves = names_in(device.device().host_path(kActiveDir));
  const std::string record = device.file(kActiveDir + "/record");
  const bool backup_intact = device.file(kActiveDir + "/agent.backup") == baseline.backup;
  const std::set<std::string> both = {"agent.backup", "record"};
  if (leaves == both && backup_intact && record == baseline.record_before) return "untouched";
  if (leaves == both && backup_intact && record == baseline.record_completed) return "completed";
  if (leaves == std::set<std::string>{"agent.backup", "record", "record.pending"} &&
      backup_intact && record == baseline.record_before) {
    return "pending record left";
  }
  // The backup may be gone only once the record is the completed one; with the earlier record this
  // is unexpected.
  if (leaves == std::set<std::string>{"record"} && record == baseline.record_completed)
    return "backup removed";
  if (leaves.empty()) return "record removed";
  std::string listed;
  for (const std::string& leaf : leaves)
    listed += " " + leaf;
  return "unexpected: active holds" + listed;
}

std::vector<std::string> disk_violations(test::FinishDevice& device, const Baseline& baseline) {
  std::vector<std::string> found;
  const bool has_intent = device.exists(kIntentPath);
  const bool has_journal = device.exists(kJournalPath);
  const std::string intent = device.file(kIntentPath);
  const std::string journal = device.file(kJournalPath);
  if (has_intent && !complete_document(intent))
    found.push_back("the intent is not one complete line: \"" + intent.substr(0, 60) + "\"");
  if (has_journal && !complete_document(journal))
    found.push_back("the journal is not one complete line: \"" + journal.substr(0, 60) + "\"");
  if (has_journal && !has_intent) found.push_back("a journal without an intent");
  if (has_intent && test::member(intent, "phase") != "VALIDATED")
    found.push_back("the intent names " + test::member(intent, "phase"));

  const std::string store = store_state(device, baseline);
  const bool stage_present = device.exists(kStageFile);
  if (stage_present && device.file(kStageFile) != baseline.stage) found.push_back("stage changed");
  // Without a journal the empty phase applies: the store must be untouched and the stage file
  // present.
  const Allowed allowed = allowed_by(has_journal ? journal : "");
  const std::string phase = has_journal ? test::member(journal, "phase") : "(no journal)";
  if (allowed.store.count(store) == 0)
    found.push_back("store " + store + " under journal phase " + phase);
  if (stage_present ? !allowed.stage_present : !allowed.stage_absent)
    found.push_back(std::string("stage ") + (stage_present ? "present" : "absent") +
                    " under journal phase " + phase);
  // Each effect the journal reports is on the disk.
  const std::string record = device.file(kActiveDir + "/record");
  // Checked in one direction only: a claimed effect must be on the disk, but an effect without its
  // claim passes, since a run can stop between the change and the journal write. A missing record
  // satisfies mark_completed_committed, because cleanup removes the record later.
  const std::vector<std::pair<const char*, bool>> effects = {
      {"backup_removed", !device.exists(kActiveDir + "/agent.backup")},
      {"record_removed", !device.exists(kActiveDir + "/record")},
      {"active_directory_removed", !device.exists(kActiveDir)},
      {"stage_removed", !stage_present},
      {"mark_completed_committed",
       !device.exists(kActiveDir + "/record") || record == baseline.record_completed},
  };
  for (const auto& [key, on_disk] : effects) {
    if (flag(journal, key) && !on_disk) found.push_back(std::string("journal claims ") + key);
  }
  for (const std::string& name : names_in(device.device().host_path(kFinishDir))) {
    if (name.rfind(".held-for-removal.", 0) == 0 && !allowed.held)
      found.push_back(name + " left under journal phase " + phase);
  }
  if (unrelated_entries(device) != baseline.unrelated)
    found.push_back("an object outside the finish changed");
  return found;
}

// Whether the finish directory holds an object a removal took under a
// holding name and did not finish with.
bool holding_leftover_present(test::FinishDevice& device) {
  for (const std::string& name : names_in(device.device().host_path(kFinishDir))) {
    if (name.rfind(".held-for-removal.", 0) == 0) return true;
  }
  return false;
}

// The refusal a later run must give: a stranded object is named first, then
// the earlier run's intent or journal.
bool is_expected_refusal(const std::string& out, bool leftover, const std::string& earlier) {
  if (!leftover) return out == test::rejection("initial_install_state_present:" + earlier);
  // Only the start is compared, as the rest of the holding name differs between runs; without a
  // leftover the whole output must match.
  const std::string start =
      "{\"status\":\"rejected_preserve_pending\",\"error\":\""
      "finish_holding_leftover_present:" +
      std::string(kFinishDir) + "/.held-for-removal.";
  return out.rfind(start, 0) == 0;
}

// An intent or a journal on the disk means that both commands must refuse with status 3 and leave
// /data as it was. With neither, inspect must succeed without a change and finish must complete.
std::vector<std::string> rerun_violations(test::FinishDevice& device) {
  std::vector<std::string> found;
  const bool has_intent = device.exists(kIntentPath);
  if (has_intent || device.exists(kJournalPath)) {
    const bool leftover = holding_leftover_present(device);
    const std::string earlier = has_intent ? kIntentPath : kJournalPath;
    for (const char* command : {"inspect", "finish"}) {
      // Taken anew for each command, so that a change made by inspect isn't also blamed on finish.
      const std::string before = snapshot_of(device);
      const test::ProgramResult again = device.run(command);
      if (again.exit_status != 3 || !is_expected_refusal(again.out, leftover, earlier))
        found.push_back(std::string(command) + " again: status " +
                        std::to_string(again.exit_status) + " " + again.out);
      if (snapshot_of(device) != before)
        found.push_back(std::string(command) + " again changed /data");
    }
    return found;
  }
  // Nothing durable happened: the device is as before and may finish.
  const std::string before = snapshot_of(device);
  // Inspect goes first, while the state is still untouched; finish then uses that state up.
  const test::ProgramResult inspect = device.run("inspect");
  if (inspect.exit_status != 0) found.push_back("inspect on an untouched state: " + inspect.out);
  if (snapshot_of(device) != before) found.push_back("inspect changed /data");
  const test::ProgramResult finish = device.run("finish");
  if (finish.exit_status != 0 || test::member(finish.out, "phase") != "OTA_BACKUP_FINISH_COMPLETED")
    found.push_back("finish on an untouched state: " + finish.out);
  return found;
}

}  // namespace quarry781::reliability
