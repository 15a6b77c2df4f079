// The status report on every state a finish can leave: the real program on
// a simulated device, stopped by a fault injected with strace (an error, or
// a kill right after a change), read back by the real ota-finish-status in
// the device. Its verdict, exit status and next steps must follow from the
// journal and the disk, and it must change nothing.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include <rapidjson/document.h>

#include "commands.h"
#include "fs/remove_held.h"
#include "reliability_session.h"

namespace quarry781::reliability {
namespace {

const std::string kData = "/data";
// The four steps of a recovery row, as the report begins them.
const char* const kRowSteps[] = {"what the run changed: ", "the end state to reach: ", "how: ",
                                 "the intent and the journal may be removed: "};

// The next step docs/refusals.md gives for the failures these faults cause;
// any other failure is to be looked up there.
const std::map<std::string, std::string> kRefusalSteps = {
    {"write_failed", "free space on `/data`; nothing was changed, a later run may try again"},
    {"finish_intent_not_durable", "storage trouble; nothing else was changed"},
    {"finish_journal_not_durable:",
     "the journal keeps the previous state; check the directory's owner, mode, mounts and free "
     "space"},
    {"finish_mark_completed_pending:", "read `active/record`; check `mark_completed_committed`"},
    {"finish_partial_cleanup_pending:",
     "check `backup_removed`, `record_removed`, `active_directory_removed` and the store"},
    {"finish_stage_unlink_pending", "`ls -l /data/.dozore-stage`"},
    {"finish_removal_emptied_held:",
     "remove `.held-for-removal.<pid>.<n>` from the finish directory by hand (compare its inode "
     "with the pins file first); every later run names it (`finish_holding_leftover_present:`) "
     "until then"},
    {"finish_removal_held_not_durable:",
     "storage trouble; move it back by hand to the named path; every later run names it "
     "(`finish_holding_leftover_present:`) until then"},
    {"finish_removal_failed:",
     "read the errno after the path (`EIO`: storage trouble); the flags say what was removed "
     "before"},
    {"finish_stage_parent_fsync_pending",
     "storage trouble; the removal may not survive a power loss"},
};

struct Report {
  int exit_status = -1;
  std::string verdict;
  std::string state;
  bool needs_operator = false;
  bool disk_agrees = false;
  std::string journal_phase;
  std::set<std::string> held;
  std::vector<std::string> next_steps;
  std::string text;
};

std::vector<std::string> strings_of(const rapidjson::Value& array) {
  std::vector<std::string> items;
  for (const auto& item : array.GetArray())
    items.emplace_back(item.GetString(), item.GetStringLength());
  return items;
}

// Runs the status report in the device, as text and as JSON; a change of
// /data by either run is a violation.
Report read_status(test::FinishDevice& device, const std::string& tool,
                   std::vector<std::string>& problems) {
  const std::string before = device.data_snapshot();
  const test::ProgramResult text = device.device().exec({tool});
  const test::ProgramResult json = device.device().exec({tool, "--json"});
  if (device.data_snapshot() != before) problems.push_back("the status report changed /data");
  Report report;
  report.exit_status = json.exit_status;
  report.text = text.out;
  if (text.exit_status != json.exit_status) problems.push_back("text and JSON exit differently");
  rapidjson::Document doc;
  doc.Parse(json.out.c_str());
  if (doc.HasParseError() || !doc.IsObject()) {
    problems.push_back("no JSON report: " + json.out + json.err);
    return report;
  }
  report.verdict = doc["verdict"].GetString();
  report.state = doc["state"].GetString();
  report.needs_operator = doc["needs_operator"].GetBool();
  report.disk_agrees = doc["disk_agrees"].GetBool();
  report.journal_phase = doc["journal"]["phase"].GetString();
  for (const auto& leftover : doc["leftovers"].GetArray()) {
    if (std::string(leftover["kind"].GetString()) == "holding")
      report.held.insert(leftover["name"].GetString());
  }
  report.next_steps = strings_of(doc["next_steps"]);
  if (!report.disk_agrees) {
    for (const std::string& what : strings_of(doc["disagreements"]))
      problems.push_back("reports a disagreement: " + what);
  }
  return report;
}

bool has_step(const Report& report, const std::string& step) {
  for (const std::string& given : report.next_steps) {
    if (given == step) return true;
  }
  return false;
}

bool has_step_starting(const Report& report, const std::string& start) {
  for (const std::string& given : report.next_steps) {
    if (given.rfind(start, 0) == 0) return true;
  }
  return false;
}

// The recovery row a report must print: the journal's state; for a run
// stopped with OTA_BACKUP_FINISH_PENDING the furthest step its flags say
// it started; without a journal, the intent alone or no file at all.
std::string expected_row(bool intent, const std::string& journal, bool completed) {
  if (!intent && journal.empty()) return "nothing changed";
  if (journal.empty()) return "intent, no journal";
  if (completed) return "OTA_BACKUP_FINISH_COMPLETED";
  const std::string phase = test::member(journal, "phase");
  if (phase != "OTA_BACKUP_FINISH_PENDING") return phase;
  const auto set = [&](const char* flag) {
    return journal.find(std::string("\"") + flag + "\":true") != std::string::npos;
  };
  if (set("stage_remove_attempted")) return "EXACT_STAGE_REMOVE_INTENT";
  if (set("cleanup_attempted")) return "STORE_CLEANUP_INTENT";
  if (set("mark_completed_attempted")) return "MARK_COMPLETED_INTENT";
  return "INTENT_DURABLE";
}

// What the report must say, from the journal and the finish directory as
// the test reads them through the host.
std::vector<std::string> report_violations(test::FinishDevice& device, const Report& report) {
  std::vector<std::string> found;
  const bool intent = device.exists(test::kIntentPath);
  const std::string journal = device.file(test::kJournalPath);
  const std::string phase = test::member(journal, "phase");
  const std::string error = test::member(journal, "error");
  std::set<std::string> held;
  for (const auto& entry :
       std::filesystem::directory_iterator(device.device().host_path(test::kFinishDir))) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kHoldingNamePrefix, 0) == 0) held.insert(name);
  }
  const bool completed = phase == "OTA_BACKUP_FINISH_COMPLETED" &&
                         journal.find("\"exit_code\":0,") != std::string::npos;
  const std::string verdict = !intent && journal.empty() ? "no_run"
                              : completed                ? "completed"
                                                         : "stopped";
  const bool needs = verdict == "stopped" || !held.empty();
  if (report.verdict != verdict)
    found.push_back("verdict " + report.verdict + ", expected " + verdict);
  if (report.needs_operator != needs || report.exit_status != (needs ? 1 : 0))
    found.push_back("exit status " + std::to_string(report.exit_status));
  if (report.journal_phase != phase) found.push_back("journal phase " + report.journal_phase);
  if (report.held != held) found.push_back("holding leftovers not reported as on the disk");
  for (const std::string& name : held) {
    if (!has_step_starting(report, "`" + name + "` in the finish directory holds "))
      found.push_back("no next step for " + name);
  }
  const std::string row = expected_row(intent, journal, completed);
  if (report.state != row) found.push_back("recovery row " + report.state + ", expected " + row);
  for (const char* step : kRowSteps) {
    if (!has_step_starting(report, step)) found.push_back(std::string("no step ") + step);
  }
  if (verdict != "stopped") return found;
  if (!has_step_starting(report,
                         "the run stopped at " + (journal.empty() ? "(no journal)" : phase)))
    found.push_back("the step does not name where the run stopped");
  if (!error.empty()) {
    const size_t colon = error.find(':');
    const std::string token = colon == std::string::npos ? error : error.substr(0, colon + 1);
    const auto step = kRefusalSteps.find(token);
    const std::string expected =
        step != kRefusalSteps.end()
            ? step->second
            : "look up `" + error.substr(0, colon) + "` in docs/refusals.md";
    if (!has_step(report, expected)) found.push_back("next step for " + error + " missing");
  }
  return found;
}

// The state a report stands for: the journal's phase, or what stands in
// for it.
std::string state_name(test::FinishDevice& device) {
  const std::string journal = device.file(test::kJournalPath);
  if (!journal.empty()) return test::member(journal, "phase");
  return device.exists(test::kIntentPath) ? "intent, no journal" : "no run";
}

}  // namespace

int run_status_states() {
  const auto started = std::chrono::steady_clock::now();
  Session session;
  test::FinishDevice& device = session.device();
  const std::string tool = device.device().install(OTA_FINISH_STATUS, "ota-finish-status");
  const std::vector<TraceCall>& calls = session.calls();
  // Every change a finish makes other than a write or a sync (which move no
  // state), failed with EIO and cut short by a kill right after it; the
  // device before any run and after a completed one.
  std::vector<std::string> injections = {"", "none"};
  std::map<std::string, size_t> counts;
  for (size_t i = 0; i + 1 < calls.size(); ++i) {
    const std::string& name = calls[i].name;
    const size_t nth = ++counts[name];
    if (!is_mutating_or_syncing(calls[i], kData) || name == "write" || name == "fsync") continue;
    size_t next_nth = 0;
    for (size_t j = 0; j <= i + 1; ++j)
      next_nth += calls[j].name == calls[i + 1].name ? 1 : 0;
    injections.push_back(name + ":error=EIO:when=" + std::to_string(nth));
    injections.push_back(calls[i + 1].name +
                         ":error=EIO:signal=KILL:when=" + std::to_string(next_nth));
  }
  std::set<std::string> states;
  size_t failures = 0;
  bool held_seen = false;
  for (const std::string& injection : injections) {
    session.reset();
    if (!injection.empty()) {
      session.traced_finish(injection == "none"
                                ? std::vector<std::string>{}
                                : std::vector<std::string>{"--inject=" + injection});
    }
    std::vector<std::string> problems;
    // The states are sound by the fault matrix's checks; the report must
    // agree with the disk on each.
    for (const std::string& p : disk_violations(device, session.baseline()))
      problems.push_back("unsound state (see the fault matrix): " + p);
    const Report report = read_status(device, tool, problems);
    for (const std::string& p : report_violations(device, report))
      problems.push_back(p);
    states.insert(state_name(device));
    held_seen |= !report.held.empty();
    if (problems.empty()) continue;
    ++failures;
    std::cout << "FAIL " << (injection.empty() ? "(no run)" : injection) << ":\n";
    for (const std::string& problem : problems)
      std::cout << "  " << problem << "\n";
    std::cout << report.text;
  }
  // Every state the fault matrix reaches was reported on.
  const std::set<std::string> wanted = {"no run",
                                        "intent, no journal",
                                        "INTENT_DURABLE",
                                        "EXACT_EXISTING_STORE_LEASED",
                                        "MARK_COMPLETED_INTENT",
                                        "COMPLETED_RECORD_DURABLE",
                                        "STORE_CLEANUP_INTENT",
                                        "STORE_BACKUP_CLEANED",
                                        "EXACT_STAGE_REMOVE_INTENT",
                                        "EXACT_STAGE_REMOVED",
                                        "OTA_BACKUP_FINISH_PENDING",
                                        "OTA_BACKUP_FINISH_COMPLETED"};
  for (const std::string& state : wanted) {
    if (states.count(state) == 0) {
      ++failures;
      std::cout << "FAIL no run left the state " << state << "\n";
    }
  }
  if (!held_seen) {
    ++failures;
    std::cout << "FAIL no run left a holding leftover\n";
  }
  const auto took =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  std::cout << "status reports " << injections.size() << ", states " << states.size()
            << ", failures " << failures << " (" << took.count() << " s)\n";
  return failures == 0 ? 0 : 1;
}

}  // namespace quarry781::reliability
