/*
 * Maps each state to the fixed text that the result document carries as its phase. The texts are
 * string literals, so the returned pointer stays valid and is not freed.
 */
#include "finish/finish_state.h"

namespace quarry781 {

const char* finish_state_name(FinishState state) {
  switch (state) {
    case FinishState::Validated:
      // FinishResult spells this text out as its initial phase, so the two must change together.
      return "VALIDATED";
    case FinishState::IntentDurable:
      return "INTENT_DURABLE";
    case FinishState::ExactExistingStoreLeased:
      return "EXACT_EXISTING_STORE_LEASED";
    case FinishState::MarkCompletedIntent:
      return "MARK_COMPLETED_INTENT";
    case FinishState::CompletedRecordDurable:
      return "COMPLETED_RECORD_DURABLE";
    case FinishState::StoreCleanupIntent:
      return "STORE_CLEANUP_INTENT";
    case FinishState::StoreBackupCleaned:
      return "STORE_BACKUP_CLEANED";
    case FinishState::ExactStageRemoveIntent:
      return "EXACT_STAGE_REMOVE_INTENT";
    case FinishState::ExactStageRemoved:
      return "EXACT_STAGE_REMOVED";
    case FinishState::FinishCompleted:
      return "OTA_BACKUP_FINISH_COMPLETED";
    case FinishState::FinishPending:
      return "OTA_BACKUP_FINISH_PENDING";
    case FinishState::EligibleOtaBackupFinish:
      return "ELIGIBLE_OTA_BACKUP_FINISH";
  }
  // Reached only by a value that matches no enumerator.
  return "";
}

}  // namespace quarry781
