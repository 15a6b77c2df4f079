#include "recovery_rows.h"

#include <stdexcept>

#include "base/device_paths.h"

namespace quarry781::status {
namespace {

// The steps shared by several rows, each written once.
const std::string kStore = kStoreRootPath;
const std::string kFinish = kFinishDirectory;

const std::string kRunAgain =
    "fix what the run's `error` named; issue a fresh manifest (`ota-finish-sign issue`); then "
    "`inspect`, then `finish`, within its window";
const std::string kBeforeAnyFinish = "as before any finish, then a completed finish";
const std::string kFinishedEnd =
    "what a completed finish leaves: no `active`, no stage file; the store root and its lease "
    "file stay";
const std::string kRemoveStore = "`rm " + kStore + "/active/agent.backup " + kStore +
                                 "/active/record && rmdir " + kStore + "/active`";
const std::string kRemoveStage = std::string("`rm ") + kStagePath + " && sync`";
const std::string kAgentIdle =
    "as root, while no process holds a lock on `.reclaim.lock` (`cat /proc/locks`, its inode "
    "from `ls -i`)";
const std::string kNothingLeftToDo = "nothing left on the disk";
const std::string kKeepBoth =
    "never: they are what keeps every later run off a device the operation has changed";

}  // namespace

const std::vector<RecoveryRow>& recovery_rows() {
  static const std::vector<RecoveryRow> rows = {
      {kCannotTell, "not known: something could not be read, and nothing is told from the rest",
       "a report that reads everything",
       "on the device run it as root (`adb shell su -c '/data/local/tmp/ota-finish/"
       "ota-finish-status'`); read a copy as root or as the copy's owner; for any other reason "
       "than permission denied look at the path named (`ls -la`: a link or a file in a "
       "directory's place) and at the storage (`dmesg`)",
       "not before a report that reads everything says so"},
      {kNoFinishDirectory, "nothing: no finish runs without it",
       "the finish directory in the workspace, root's, mode 0700, holding the signed pair",
       "`mkdir " + kFinish + " && chown 0:0 " + kFinish + " && chmod 0700 " + kFinish +
           "`, then place the pair (the runbook's step 4)",
       "there are none"},
      {kFinishDirectoryUnusable,
       "nothing that this report can see: the workspace is missing, or it or the finish "
       "directory is a link or a file",
       "the pinned workspace (its inode is the pins file's) with the finish directory in it",
       "find who replaced it (`ls -la /data` and the workspace); `ota-finish-survey --compare "
       "PINS.json`; a workspace made anew has another inode: survey and build again",
       "none is read here: an earlier run's intent and journal may be wherever the workspace "
       "went; find them first"},
      {kNothingChanged,
       "nothing: no finish wrote its intent here (none ran, or one stopped in its checks before "
       "its intent: exit status 2 with `\"intent_durable\":false`)",
       "a completed finish",
       "if a run stopped, fix what its `error` named; issue a fresh manifest if the window has "
       "passed; then `inspect`, then `finish`, within the window",
       "there are none"},
      {kIntentOnly,
       "nothing but the intent: the run stopped between publishing its intent and its first "
       "journal write, or could not prove the intent durable",
       kBeforeAnyFinish, "pull the intent; `rm " + kFinish + "/operation.intent.v1`; " + kRunAgain,
       "the intent, once pulled, when this report says the disk agrees (store untouched, stage "
       "file in place)"},
      {"INTENT_DURABLE", "nothing but the intent and the journal: the store was not opened yet",
       kBeforeAnyFinish,
       "pull both; `rm " + kFinish + "/journal.v1 " + kFinish + "/operation.intent.v1`; " +
           kRunAgain,
       "both, once pulled, when this report says the disk agrees (store untouched, stage file in "
       "place)"},
      {"EXACT_EXISTING_STORE_LEASED",
       "nothing but the intent and the journal: the store was opened and leased (the lease ended "
       "with the run)",
       kBeforeAnyFinish, "as for `INTENT_DURABLE`", "as for `INTENT_DURABLE`"},
      {"MARK_COMPLETED_INTENT",
       "at most the record: the run was rewriting it to `completed`; the store shows "
       "`untouched` (not rewritten), `pending record left` (the new record beside it, not yet "
       "renamed) or `completed`",
       "store `untouched` or `pending record left`: " + kBeforeAnyFinish +
           "; store `completed`: as for `COMPLETED_RECORD_DURABLE`",
       "`pending record left`: `rm " + kStore +
           "/active/record.pending` (the run's unfinished write), then as for `INTENT_DURABLE`; "
           "`untouched`: as for `INTENT_DURABLE`; `completed`: as for "
           "`COMPLETED_RECORD_DURABLE`",
       "as for `INTENT_DURABLE` once the store is `untouched` again; otherwise " + kKeepBoth},
      {"COMPLETED_RECORD_DURABLE", "the record says `completed`; nothing was removed", kFinishedEnd,
       kAgentIdle + ": " + kRemoveStore + ", then " + kRemoveStage, kKeepBoth},
      {"STORE_CLEANUP_INTENT",
       "the record says `completed`; the backup, the record and `active` were being removed: "
       "each is gone or not as the store shows, and what a removal had taken is under "
       "`.held-for-removal.*` in the finish directory",
       kFinishedEnd,
       "each holding leftover as its step below says; then, " + kAgentIdle +
           ", remove what the store still holds of " + kRemoveStore + ", then " + kRemoveStage,
       kKeepBoth},
      {"STORE_BACKUP_CLEANED",
       "the record was marked `completed`, then it, the backup and `active` were removed; the "
       "stage file is still there",
       kFinishedEnd, kRemoveStage, kKeepBoth},
      {"EXACT_STAGE_REMOVE_INTENT",
       "the store's transaction is removed; the stage file was being removed: gone "
       "(`stage_removed`), still there, or under `.held-for-removal.*` in the finish directory",
       kFinishedEnd,
       "a holding leftover as its step below says; the stage file, if still there: " + kRemoveStage,
       kKeepBoth},
      {"EXACT_STAGE_REMOVED",
       "every change: the store's transaction and the stage file are removed; the proof after "
       "the changes or the last journal write did not complete",
       "reached",
       kNothingLeftToDo + "; the recorded error says what the last proof found or which write "
                          "failed (docs/refusals.md)",
       kKeepBoth},
      {"OTA_BACKUP_FINISH_COMPLETED", "every change, proven after the last one", "reached",
       kNothingLeftToDo + ": the operation ran and is never repeated", kKeepBoth},
      {kCompletedByHand,
       "every change a finish makes: the run made some, the rest were made after it stopped (by "
       "hand, as this table says, or by someone else)",
       "reached",
       kNothingLeftToDo + " if the changes after the stop were yours; otherwise find out who "
                          "made them",
       kKeepBoth},
      {kUnknownRunState,
       "not known from the journal: the intent or the journal is not one complete document (a "
       "finish writes each whole), or the journal names a state no finish records",
       "the row of the state the store and the stage file show",
       "do not act on the journal: pull the intent and the journal as they are and find who "
       "wrote them; then follow the row whose store and stage file match the disk",
       "never: they are the evidence"},
  };
  return rows;
}

const RecoveryRow& recovery_row(const std::string& state) {
  for (const RecoveryRow& row : recovery_rows()) {
    if (row.state == state) return row;
  }
  throw std::logic_error("no recovery row for " + state);
}

}  // namespace quarry781::status
