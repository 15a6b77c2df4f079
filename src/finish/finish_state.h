// The names a finish run records as its "phase", in the order a run passes
// through them. The journal holds the last one reached; the three ending in
// "_INTENT" are written before the change they announce.
#pragma once

namespace quarry781 {

enum class FinishState {
  Validated,                 // signed input verified; the intent file holds this
  IntentDurable,             // intent written and synced; first journal write
  ExactExistingStoreLeased,  // store open, leased and bound to the agent
  MarkCompletedIntent,       // about to write "completed" into the record
  CompletedRecordDurable,    // the completed record is proven on disk
  StoreCleanupIntent,        // about to remove backup, record and "active"
  StoreBackupCleaned,        // the removal is proven
  ExactStageRemoveIntent,    // about to unlink the stage file
  ExactStageRemoved,         // stage file gone, its directory synced
  FinishCompleted,           // terminal, status 0
  FinishPending,             // terminal, any other status
  EligibleOtaBackupFinish,   // inspect succeeded; never journalled
};

// The text of the state as the result document writes it.
const char* finish_state_name(FinishState state);

}  // namespace quarry781
