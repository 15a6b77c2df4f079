/*
 * Judges a DeviceStatus: assess compares what a finish's intent and journal say with the store,
 * the stage file and the leftovers, and returns a StatusReport with a verdict, disagreements and
 * next steps. It names the store's state first, because later checks compare that string. Then it
 * takes one of four paths: something unreadable, no usable finish directory, neither document
 * present, or a run to assess. The helpers fill the same report in place, and next_steps is read
 * in the order it was appended, so the order of calls decides what the operator is told first.
 */
#include "status_report.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/device_paths.h"
#include "finish/finish_journal.h"
#include "fs/removal_failure_words.h"
#include "manifest/canonical_manifest.h"
#include "recovery_rows.h"

namespace quarry781::status {
namespace {

// The steps of the removals' reasons, from the table the program's tokens
// come from, added to the others.
std::map<std::string, std::string> with_removal_steps(std::map<std::string, std::string> steps) {
  // emplace does not replace, so a token already in the list passed in keeps the step written
  // there.
  for (const RemovalFailureWords& words : kRemovalFailureWords)
    steps.emplace(words.token, words.next_step);
  return steps;
}

// The words of docs/refusals.md ("Check / next") for the failures a
// stopped run records; a unit test holds them to the page.
const std::map<std::string, std::string>& refusal_steps() {
  // Built once, on the first call, and then shared by reference for the life of the program. A key
  // that ends in a colon stands for errors that carry detail after it; refusal_next_step keeps the
  // colon when it cuts the token, so the colon is part of the match.
  static const std::map<std::string, std::string> steps = with_removal_steps({
      {"finish_operation_intent_consumed", "only one run may proceed; read the journal"},
      {"write_failed", "free space on `/data`; nothing was changed, a later run may try again"},
      {"finish_intent_not_durable", "storage trouble; nothing else was changed"},
      {"finish_journal_not_durable:",
       "the journal keeps the previous state; check the directory's owner, mode, mounts and free "
       "space"},
      {"finish_store_binding_changed", "survey"},
      {"finish_mark_completed_pending:", "read `active/record`; check `mark_completed_committed`"},
      {"finish_completed_record_not_proven", "read `active/record`"},
      {"finish_completed_record_changed_before_cleanup", "something writes the store; investigate"},
      {"finish_partial_cleanup_pending:",
       "check `backup_removed`, `record_removed`, `active_directory_removed` and the store"},
      {"finish_store_cleanup_not_complete",
       "check `backup_removed`, `record_removed`, `active_directory_removed` and the store"},
      {"finish_stage_open_failed", "`ls -l /data/.dozore-stage`"},
      {"finish_stage_final_fd_changed", "it was replaced after its proof; nothing was removed"},
      {"finish_stage_name_changed",
       "it was moved or replaced after its proof; nothing was removed"},
      {"finish_stage_lease_release_failed", "should not happen; the lease ends with the process"},
      {"finish_stage_unlink_pending", "`ls -l /data/.dozore-stage`"},
      {"finish_stage_link_left_pending",
       "find it: `find /data -xdev -inum <stage inode>`; remove it by hand"},
      {"finish_stage_parent_fsync_pending",
       "storage trouble; the removal may not survive a power loss"},
      {"finish_store_lease_not_held", "report; the run stops before any further change"},
      {"open handoff directory failed",
       "create `ota-backup-finish` in the workspace as root, mode 0700; remove any link"},
  });
  return steps;
}

// Where a run is, as the journal's last state says: for a stopped run
// (OTA_BACKUP_FINISH_PENDING) the furthest step its flags say it started.
std::string furthest_state(const RunDocument& journal) {
  // The empty string is also the key of the intent-only row in allowed_by.
  if (!journal.present) return "";
  const auto has = [&](const char* flag) {
    return std::find(journal.flags.begin(), journal.flags.end(), flag) != journal.flags.end();
  };
  // Any phase but the pending one is returned as it stands, even a name nobody knows; allowed_by
  // then decides whether it is a state.
  if (journal.phase != finish_state_name(FinishState::FinishPending)) return journal.phase;
  // The flags are tested from the last step back to the first. With both cleanup_attempted and
  // mark_completed_attempted set, the answer is StoreCleanupIntent; tested the other way round,
  // the earlier step would win.
  if (has("stage_remove_attempted")) return finish_state_name(FinishState::ExactStageRemoveIntent);
  if (has("cleanup_attempted")) return finish_state_name(FinishState::StoreCleanupIntent);
  if (has("mark_completed_attempted")) return finish_state_name(FinishState::MarkCompletedIntent);
  return finish_state_name(FinishState::IntentDurable);
}

// The store states, stage presence and held entries each state allows.
struct Allowed {
  // Names as store_state_of returns them, compared as whole strings.
  std::set<std::string> store;
  // This and stage_absent are separate permissions, not opposites: both are true while the stage
  // file is being removed, since a run can stop on either side of the removal.
  bool stage_present;
  bool stage_absent;
  // Whether a Holding leftover may exist in this state; check_disk reports one found where this is
  // false.
  bool held;
};

// The store as a cleanup leaves it, from not yet begun to finished, so a run stopped anywhere in
// between agrees with its journal.
const std::set<std::string> kCleanup = {"completed", "backup removed", "record removed", "removed"};

// Writes to allowed only when the state is in the table. A false return means an unknown state,
// and allowed then holds nothing to judge by.
bool allowed_by(const std::string& state, Allowed& allowed) {
  // The keys have to match what finish_state_name returns, as furthest_state hands those names in.
  // Intent rows accept the disk before and after the step, while rows for a finished step accept
  // only its result: MARK_COMPLETED_INTENT allows "untouched", "pending record left" and
  // "completed", but COMPLETED_RECORD_DURABLE allows "completed" alone.
  static const std::map<std::string, Allowed> table = {
      {"", {{"untouched"}, true, false, false}},
      {"INTENT_DURABLE", {{"untouched"}, true, false, false}},
      {"EXACT_EXISTING_STORE_LEASED", {{"untouched"}, true, false, false}},
      {"MARK_COMPLETED_INTENT",
       {{"untouched", "pending record left", "completed"}, true, false, false}},
      {"COMPLETED_RECORD_DURABLE", {{"completed"}, true, false, false}},
      {"STORE_CLEANUP_INTENT", {kCleanup, true, false, true}},
      {"STORE_BACKUP_CLEANED", {{"removed"}, true, false, false}},
      {"EXACT_STAGE_REMOVE_INTENT", {{"removed"}, true, true, true}},
      {"EXACT_STAGE_REMOVED", {{"removed"}, false, true, false}},
      {"OTA_BACKUP_FINISH_COMPLETED", {{"removed"}, false, true, false}},
  };
  const auto found = table.find(state);
  if (found == table.end()) return false;
  allowed = found->second;
  return true;
}

// Works from the outside in: readability, root, active directory, then its contents. The returned
// names are compared as strings in allowed_by's table, agent_finds, finished_on_disk and
// assess_without_files, so a changed word has to change in all of them.
std::string store_state_of(const DeviceStatus& status) {
  const StoreView& store = status.store;
  if (status.unread(kStoreRootPath) || status.unread(kActivePath)) return "not read";
  if (!store.root_present) return "absent";
  // agent_finds cuts the text after the colon and space, so each "unexpected" state keeps that
  // form.
  if (!store.root_problem.empty()) return "unexpected: the store root is " + store.root_problem;
  if (!store.active_present) return "removed";
  if (!store.active_openable) return "unexpected: active is not a directory";
  using Names = std::vector<std::string>;
  // The comparisons below are between whole vectors, so order counts: they match only when
  // store.leaves lists the names in the order written here, and one extra name makes the state
  // unexpected.
  const Names both = {"agent.backup", "record"};
  const Names with_pending = {"agent.backup", "record", "record.pending"};
  // A record that is not valid gives an empty phase, which matches none of the phases below. The
  // conditional makes a temporary string, and binding it to the const reference keeps it alive to
  // the end of the function.
  const std::string& phase = store.record_valid ? store.record_phase : "";
  if (store.leaves == both && phase == "handoff_requested") return "untouched";
  if (store.leaves == with_pending && phase == "handoff_requested") return "pending record left";
  if (store.leaves == both && phase == "completed") return "completed";
  if (store.leaves == Names{"record"} && phase == "completed") return "backup removed";
  // The active directory itself is still there at this point; its absence was answered above as
  // "removed".
  if (store.leaves.empty()) return "record removed";
  std::string listed;
  for (const std::string& leaf : store.leaves)
    listed += " " + leaf;
  // A lone record in the wrong phase gives "unexpected: active holds record, record in phase
  // handoff_requested".
  return "unexpected: active holds" + listed +
         (store.record_valid ? ", record in phase " + phase : ", no valid record");
}

// Puts the store state into words from the agent's side, then adds the lease file and the stage
// file. assess calls it before it looks for unreadable facts; assess_unreadable replaces the
// result.
std::string agent_finds(const StoreView& store, const std::string& state, const StageView& stage) {
  std::string finds;
  if (state == "untouched") {
    finds = "its transaction in phase handoff_requested with its backup, as before any finish";
  } else if (state == "pending record left") {
    finds =
        "its handoff_requested record with a record.pending beside it (an interrupted record "
        "write), which blocks every later change of the record's phase";
  } else if (state == "completed") {
    finds = "its transaction in phase completed, the backup still in place";
  } else if (state == "backup removed") {
    finds = "its transaction in phase completed without its backup";
  } else if (state == "record removed") {
    finds = "an empty active directory: no transaction record";
  } else if (state == "removed") {
    finds = "no active transaction";
  } else if (state == "absent") {
    finds = "no transaction store at all";
  } else {
    // Skips the prefix with its colon and space: "unexpected: active is not a directory" puts
    // "active is not a directory" in the brackets.
    finds = "an active transaction no finish leaves (" + state.substr(state.find(':') + 2) + ")";
  }
  // With the root missing, "no transaction store at all" already covers the lease file.
  if (store.root_present && !store.lease_file_present) finds += ", no lease file";
  if (!stage.present) return finds + "; no stage file";
  return finds + (stage.exact ? "; the stage file (new_agent_started)"
                              : "; a stage file that is not root's 0600 new_agent_started");
}

std::string held_description(const Leftover& leftover) {
  // Matches the looks_like words exactly; anything else falls through to its type and size, which
  // is all that can be said of it.
  if (leftover.looks_like == "emptied file")
    return "an emptied file (a removal discarded its bytes before removing its last name)";
  if (leftover.looks_like == "stage") return "the stage file's content";
  if (leftover.looks_like == "record")
    return "a transaction record in phase " + leftover.record_phase;
  if (leftover.looks_like == "backup") return "the bytes the record names as its backup";
  return "a " + leftover.type + " of " + std::to_string(leftover.bytes) + " bytes";
}

// The pins-file member that holds the inode of what a held file looks like.
std::string pins_member(const Leftover& leftover) {
  if (leftover.looks_like == "stage") return "stage.inode";
  if (leftover.looks_like == "record") return "store.record_inode";
  if (leftover.looks_like == "backup") return "store.backup_inode";
  // An emptied or unrecognised file does not show which pinned object it was, so the operator is
  // given all three members to compare with.
  return "store.backup_inode, store.record_inode or stage.inode";
}

// Checks the two documents by themselves, without the store or the stage file. It runs before the
// report is split into cases, so what it finds is already in disk_agrees when assess_without_files
// and assess_run read that flag.
void check_documents(const DeviceStatus& status, StatusReport& report) {
  // Clears the flag and records the reason together, so disk_agrees is not cleared here without a
  // line that explains it. Checking goes on afterwards, and several findings can be listed.
  const auto disagree = [&](const std::string& what) {
    report.disk_agrees = false;
    report.disagreements.push_back(what);
  };
  const RunDocument& intent = status.intent;
  const RunDocument& journal = status.journal;
  if (intent.present && !intent.readable) disagree("the intent is " + intent.problem);
  if (journal.present && !journal.readable) disagree("the journal is " + journal.problem);
  if (journal.present && !intent.present) disagree("a journal without an intent");
  // The intent is expected to name the Validated state whatever the run did later; progress is
  // read from the journal.
  if (intent.readable && intent.phase != finish_state_name(FinishState::Validated))
    disagree("the intent names " + intent.phase);
  // A run stopped between the intent's link and the removal of its
  // temporary name leaves the intent with a second link under that name.
  bool intent_temporary = false;
  for (const Leftover& leftover : status.leftovers)
    intent_temporary |= leftover.kind == Leftover::Kind::IntentTemporary;
  // A copy keeps links only as it was made: they are not judged there.
  if (status.from_copy) return;
  // Two links are accepted while a temporary name for the intent is among the leftovers. Two links
  // without one mean the other name lies elsewhere, and three are reported in either case.
  if (intent.present && intent.links > 2) disagree("the intent has more than two links");
  if (intent.present && intent.links == 2 && !intent_temporary)
    disagree("the intent has a second link outside the finish directory");
  if (journal.present && journal.links > 1) disagree("the journal has more than one link");
}

// Compares the disk with what the given state allows and lists each mismatch instead of stopping
// at the first. An empty state means an intent without a journal.
void check_disk(const DeviceStatus& status, const std::string& state, StatusReport& report) {
  const auto disagree = [&](const std::string& what) {
    report.disk_agrees = false;
    report.disagreements.push_back(what);
  };
  const std::string named = state.empty() ? "the intent alone" : "journal state " + state;
  Allowed allowed;
  // An unknown state has no row to compare with, so the remaining checks are skipped.
  if (!allowed_by(state, allowed)) {
    disagree("the journal names an unknown state " + state);
    return;
  }
  if (allowed.store.count(report.store_state) == 0)
    disagree("store " + report.store_state + " under " + named);
  // Picks the permission that fits what was found. A stage file still present under
  // EXACT_STAGE_REMOVED needs stage_present, which is false there, so it is reported.
  if (status.stage.present ? !allowed.stage_present : !allowed.stage_absent)
    disagree(std::string("stage file ") + (status.stage.present ? "present" : "absent") +
             " under " + named);
  if (status.stage.present && !status.stage.exact) disagree("the stage file is not as pinned");
  if (!status.store.root_present || !status.store.lease_file_present)
    disagree("the store root or its lease file is missing (no finish removes them)");
  // Only Holding entries are judged; a temporary file left by a cut-short write does not make the
  // disk disagree.
  for (const Leftover& leftover : status.leftovers) {
    if (leftover.kind == Leftover::Kind::Holding && !allowed.held)
      disagree(leftover.name + " left under " + named);
  }
  const StoreView& store = status.store;
  const auto leaf = [&](const char* name) {
    return std::find(store.leaves.begin(), store.leaves.end(), name) != store.leaves.end();
  };
  // Pairs each journal flag with whether the disk bears it out. With active gone, the backup and
  // record count as removed too. mark_completed_committed also holds once the record is gone,
  // because the later cleanup removes the record that would have shown it.
  const std::vector<std::pair<const char*, bool>> effects = {
      {"backup_removed", !store.active_present || !leaf(kBackupName)},
      {"record_removed", !store.active_present || !leaf(kRecordName)},
      {"active_directory_removed", !store.active_present},
      {"stage_removed", !status.stage.present},
      {"mark_completed_committed", !store.active_present || !leaf(kRecordName) ||
                                       (store.record_valid && store.record_phase == "completed")},
  };
  for (const auto& [flag, on_disk] : effects) {
    const auto& flags = status.journal.flags;
    // Tested in one direction only: a flag without its effect is a disagreement. An effect without
    // its flag is left to the state table above, which allows a change the journal has not yet
    // confirmed.
    if (!on_disk && std::find(flags.begin(), flags.end(), flag) != flags.end())
      disagree(std::string("the journal says ") + flag + ", the disk does not");
  }
}

bool has_holding_leftover(const DeviceStatus& status) {
  for (const Leftover& leftover : status.leftovers) {
    if (leftover.kind == Leftover::Kind::Holding) return true;
  }
  return false;
}

// The disk as a completed finish leaves it, whoever made the changes.
bool finished_on_disk(const DeviceStatus& status, const std::string& store_state) {
  // "removed" already implies that the store root exists, since a missing root is "absent". The
  // lease file has to remain, because a finish does not remove it.
  return store_state == "removed" && !status.stage.present && status.store.lease_file_present &&
         !has_holding_leftover(status);
}

// Adds one step for each leftover. Only a Holding sets needs_operator; the two temporaries are
// explained but ask for nothing.
void leftover_steps(const DeviceStatus& status, StatusReport& report) {
  for (const Leftover& leftover : status.leftovers) {
    switch (leftover.kind) {
      case Leftover::Kind::Holding: {
        report.needs_operator = true;
        // A copy's inode numbers are its own: the one to compare is the
        // device's.
        const std::string inode =
            status.from_copy ? "its inode on the device (`ls -i` there; a copy has inodes of its "
                               "own)"
                             : "its inode " + std::to_string(leftover.inode);
        // The pinned object may be removed, while anything else has to go back where it came from,
        // so the step names both the inode to compare and the pins-file member to compare it with.
        report.next_steps.push_back(
            "`" + leftover.name + "` in the finish directory holds " + held_description(leftover) +
            ": what a removal took out of its place and did not finish removing. If it is the "
            "pinned object (compare " +
            inode + " with the pins file's " + pins_member(leftover) +
            "), remove it by hand; anything else: move it back by hand");
        break;
      }
      case Leftover::Kind::JournalTemporary:
        report.next_steps.push_back("`" + leftover.name +
                                    "`: a journal write cut short; harmless, nothing reads it");
        break;
      case Leftover::Kind::IntentTemporary:
        // The copy case comes first because link counts are not judged in a copy. On the device,
        // two links with an intent present mean a second name of that intent; otherwise the file
        // is taken as an intent that was never published.
        report.next_steps.push_back(
            "`" + leftover.name + "`: " +
            (status.from_copy
                 ? "the intent's temporary name, or an intent never published (a copy does not "
                   "tell whether it is a second link of the intent); harmless, nothing reads it"
             : status.intent.present && leftover.links == 2
                 ? "the intent's temporary name, a second link of the intent left by a run "
                   "stopped right after publishing it; harmless, nothing reads it"
                 : "an intent never published (the run stopped before it); harmless, nothing "
                   "reads it"));
        break;
    }
  }
}

// What a copy of /data pulled to a workstation does not show, and the
// report therefore neither reads nor judges from it.
const std::vector<std::string> kNotToldByACopy = {
    "inode numbers: a copy has its own (compare a leftover's with the pins file on the device)",
    "owners, modes and link counts: a copy keeps them only as it was made (the stage file is "
    "judged by its content, no link count is judged)",
    "the store's lease, and any process that holds it or has a file of the run open",
    "the mounts and the device binding (`ota-finish-survey --compare` on the device)",
    "anything that changed on the device since the copy was made",
};

// The state's row of the recovery table, as next steps.
void row_steps(const std::string& state, StatusReport& report) {
  // Sets report.state and appends the row's four texts. Callers push what is specific to this run
  // first, so the general recovery advice follows it.
  const RecoveryRow& row = recovery_row(state);
  report.state = row.state;
  report.next_steps.push_back("what the run changed: " + row.changed);
  report.next_steps.push_back("the end state to reach: " + row.end_state);
  report.next_steps.push_back("how: " + row.how);
  report.next_steps.push_back("the intent and the journal may be removed: " + row.files);
}

// Where a run is: the journal's state, or the name the recovery table
// gives a run whose files name none.
std::string run_state(const DeviceStatus& status, bool completed) {
  const RunDocument& journal = status.journal;
  // The caller has already checked the exit code and phase for completed, so this answer comes
  // before any look at the intent.
  if (completed) return finish_state_name(FinishState::FinishCompleted);
  // An intent that cannot be parsed does not hide a readable journal: only when there is no
  // journal either does it make the state unknown here.
  if (!status.intent.readable && !journal.present) return kUnknownRunState;
  if (!journal.present) return kIntentOnly;
  if (!journal.readable) return kUnknownRunState;
  const std::string state = furthest_state(journal);
  Allowed allowed;
  // A finish journals its completion only with exit status 0.
  if (!allowed_by(state, allowed) || state == finish_state_name(FinishState::FinishCompleted))
    return kUnknownRunState;
  return state;
}

void assess_unreadable(const DeviceStatus& status, StatusReport& report) {
  // Sets each judgement to the cautious answer and replaces the agent_finds text that assess built
  // from incomplete facts. No documents or disk checks follow, so the disagreements are just the
  // paths that could not be read.
  report.verdict = "cannot_tell";
  report.needs_operator = true;
  report.disk_agrees = false;
  report.agent_finds = "cannot tell";
  for (const Unreadable& unreadable : status.unreadable)
    report.disagreements.push_back("cannot read " + unreadable_text(unreadable));
  row_steps(kCannotTell, report);
}

void assess_without_finish_directory(const DeviceStatus& status, StatusReport& report) {
  // "no_run" is paired with needs_operator here, unlike an ordinary device without a run, because
  // the directory that would hold the evidence is missing or unusable. The store and stage file
  // are not compared with anything.
  report.verdict = "no_run";
  report.needs_operator = true;
  report.disk_agrees = false;
  report.disagreements.push_back("the finish directory: " + status.finish_directory_problem);
  row_steps(status.finish_directory_absent ? kNoFinishDirectory : kFinishDirectoryUnusable, report);
}

void assess_without_files(const DeviceStatus& status, StatusReport& report) {
  report.verdict = "no_run";
  // A device that no finish has touched has an untouched store and an exact stage file. If either
  // differs, the difference is pushed before the table row, so it is read first.
  if (report.store_state != "untouched" || !status.stage.exact) {
    report.needs_operator = true;
    report.next_steps.push_back("the store is " + report.store_state +
                                (status.stage.exact ? "" : ", the stage file is not as pinned") +
                                ": inspect will refuse; find which fact moved with "
                                "`ota-finish-survey --compare`");
  }
  row_steps(kNothingChanged, report);
  leftover_steps(status, report);
  // Keeps a need set above or by leftover_steps, and adds one if the documents were already found
  // to disagree.
  report.needs_operator = report.needs_operator || !report.disk_agrees;
}

void assess_run(const DeviceStatus& status, StatusReport& report) {
  const RunDocument& journal = status.journal;
  // All three are needed: a completed phase with a non-zero exit code is not a completed finish,
  // and run_state then calls it unknown.
  const bool completed = journal.readable && journal.exit_code == 0 &&
                         journal.phase == finish_state_name(FinishState::FinishCompleted);
  std::string state = run_state(status, completed);
  if (state != kUnknownRunState) {
    // The recovery table and allowed_by name this case differently: kIntentOnly becomes the empty
    // key here. An unknown state has no row, so the disk is not compared for it.
    check_disk(status, state == kIntentOnly ? "" : state, report);
  } else if (journal.readable) {
    // Only a readable journal is quoted. An unreadable one has already been reported by
    // check_documents.
    report.disk_agrees = false;
    report.disagreements.push_back("the journal records " + journal.phase + " with exit_code " +
                                   std::to_string(journal.exit_code) + ": no finish journals that");
  }
  report.verdict = completed ? "completed" : "stopped";
  report.needs_operator = !completed;
  if (!completed) {
    // A pending journal with the error write_failed gives "the run stopped at
    // OTA_BACKUP_FINISH_PENDING; error write_failed". Without a journal the text is "(no journal)"
    // followed by the note that no error was recorded.
    report.next_steps.push_back(
        state == kUnknownRunState
            ? "the run's state is unknown: its files are not what a finish writes"
            : "the run stopped at " + (journal.present ? journal.phase : "(no journal)") +
                  (journal.error.empty() ? " (no error recorded: the run was killed or lost power)"
                                         : "; error " + journal.error));
    // An empty error finds no step and is also passed over by the branch below, so a run that
    // recorded no error gets no refusal advice.
    const std::string step = refusal_next_step(journal.error);
    if (!step.empty()) {
      report.next_steps.push_back(step);
    } else if (!journal.error.empty()) {
      // For a token that is not in the table, the detail after the colon is dropped so that the
      // name can be searched for; without a colon the whole error is used.
      report.next_steps.push_back("look up `" + journal.error.substr(0, journal.error.find(':')) +
                                  "` in docs/refusals.md");
    }
  }
  // The changes a stopped run left undone, made afterwards (by the
  // operator following the table): the disk differs from the journal's
  // state, and is what a completed finish leaves.
  const bool finished_after_stop = !completed && !report.disk_agrees && state != kUnknownRunState &&
                                   state != kIntentOnly &&
                                   finished_on_disk(status, report.store_state);
  // Changes only the row that is shown and drops the closing warning. disk_agrees stays false, so
  // the operator is still asked to look.
  if (finished_after_stop) state = kCompletedByHand;
  // The state has to be final before this call, since it selects the recovery row and sets
  // report.state.
  row_steps(state, report);
  leftover_steps(status, report);
  // Applies to a completed run as well: its verdict stays "completed", but a disk that differs
  // from the journal sets needs_operator again.
  if (!report.disk_agrees) {
    report.needs_operator = true;
    if (!finished_after_stop)
      report.next_steps.push_back(
          "the disk does not agree with the journal: do not repair from the journal alone; find "
          "out who changed the device");
  }
}

}  // namespace

// Cuts the error just after its first colon and looks that up: "finish_mark_completed_pending:
// detail" becomes "finish_mark_completed_pending:", which is a key. An error without a colon is
// looked up whole. An unknown token returns an empty string, which assess_run takes as no advice.
std::string refusal_next_step(const std::string& error) {
  const size_t colon = error.find(':');
  const std::string token = colon == std::string::npos ? error : error.substr(0, colon + 1);
  const auto found = refusal_steps().find(token);
  return found == refusal_steps().end() ? "" : found->second;
}

// Returns the steps in the order of their tokens, including those added from the removal table.
// Tokens that share a step give it more than once.
std::vector<std::string> quoted_refusal_steps() {
  std::vector<std::string> quoted;
  for (const auto& [token, step] : refusal_steps())
    quoted.push_back(step);
  return quoted;
}

StatusReport assess(const DeviceStatus& status) {
  StatusReport report;
  // Computed before any branch because agent_finds takes it as input and the later checks read it
  // from the report.
  report.store_state = store_state_of(status);
  report.agent_finds = agent_finds(status.store, report.store_state, status.stage);
  // What cannot be read is not absent: no verdict is drawn from it.
  if (!status.unreadable.empty()) {
    // The order of these tests matters: an unreadable fact could look like an absent directory or
    // document, so it is settled before either is judged.
    assess_unreadable(status, report);
  } else if (!status.finish_directory_usable) {
    assess_without_finish_directory(status, report);
  } else {
    check_documents(status, report);
    if (!status.intent.present && !status.journal.present) {
      assess_without_files(status, report);
    } else {
      assess_run(status, report);
    }
  }
  if (status.from_copy) {
    report.not_told = kNotToldByACopy;
    // Inserted at the front after all other steps are in place, so the warning about the copy is
    // read before any command.
    report.next_steps.insert(
        report.next_steps.begin(),
        "read from a copy of /data: the commands are for the device, as root; read the device "
        "itself first, the copy may be older than it");
  }
  return report;
}

}  // namespace quarry781::status
