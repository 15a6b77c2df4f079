// The three phases that change the OTA transaction store: take its lease,
// mark its record completed, remove the transaction.
#include "base/device_paths.h"
#include "base/error.h"
#include "build_pins/build_pins.h"
#include "finish/armed_call.h"
#include "finish/exact_state.h"
#include "finish/finish_journal.h"
#include "finish/finish_phases.h"
#include "finish/finish_state.h"
#include "finish/read_bounds.h"
#include "finish/removal_failure.h"
#include "finish/runtime_checks.h"
#include "fs/stable_read.h"
#include "manifest/canonical_manifest.h"
#include "store/backup_store.h"
#include "store/consumer_scan.h"
#include "store/file_digest.h"
#include "store/record_pins.h"
#include "store/store_guard.h"
#include "store/store_lease.h"
#include "store/store_pins.h"

namespace quarry781 {
namespace {

// The opened store is the pinned transaction, handed off by the agent that
// is running: its record names that agent, whose executable and backup have
// the digests the record states.
bool store_is_bound(BackupStore& store) {
  return store.loaded && store.phase == "handoff_requested" &&
         store.executable_path == kAgentExecutablePath &&
         file_sha256_equals(store.executable_path, store.executable_sha256) &&
         store.backup_matches();
}

}  // namespace

void phase_lease_existing_store(FinishContext& context) {
  const BuildPins& pins = *context.pins;
  std::string error;
  require(context.store.open(kStoreRootPath, pins, &error),
          join_detail("finish_existing_store_open_failed:", error));
  // From here the lease is held until the context is destroyed.
  verify_exact_state(context);
  prove_store_lease(context.manifest->root_inode, pins);
  require(store_is_bound(context.store), "finish_store_binding_changed");
  context.result->existing_store_lease_verified = true;
  journal_state(*context.result, FinishState::ExactExistingStoreLeased, pins);
}

void phase_mark_completed(FinishContext& context) {
  FinishResult& result = *context.result;
  const BuildPins& pins = *context.pins;
  verify_exact_state(context);
  prove_store_lease(context.manifest->root_inode, pins);
  result.mark_completed_attempted = true;
  journal_state(result, FinishState::MarkCompletedIntent, pins);

  std::string error;
  bool written = false;
  {
    const ArmedCall armed(store_guard().record_write_armed);
    written = context.store.set_phase("completed", &error);
  }
  require(written, join_detail("finish_mark_completed_pending:", error));
  require(
      store_guard().mark_completed_committed &&
          read_file_bounded(kRecordPath, kRecordReadMax) == expected_record_text("completed", pins),
      "finish_completed_record_not_proven");
  journal_state(result, FinishState::CompletedRecordDurable, pins);
}

void phase_clean_store(FinishContext& context) {
  FinishResult& result = *context.result;
  const BuildPins& pins = *context.pins;
  prove_store_lease(context.manifest->root_inode, pins);
  verify_directory_pin(kStoreRootPath, context.manifest->root_inode, pins);
  verify_directory_pin(kActivePath, pins.active_inode, pins);
  verify_active_leaves();
  verify_file_pin(kBackupPath, pins.backup_inode, pins.backup_bytes, pins.backup_sha256, pins);
  require(read_file_bounded(kRecordPath, kRecordReadMax) == expected_record_text("completed", pins),
          "finish_completed_record_changed_before_cleanup");
  check_runtime_and_gates(pins);
  scan_store_consumers(pins);
  result.cleanup_attempted = true;
  journal_state(result, FinishState::StoreCleanupIntent, pins);

  // What the store removes is taken into the finish directory first and
  // removed there (see guarded_unlinkat).
  const UniqueFd holding = open_device_finish_directory(pins);
  std::string error;
  StoreRemovalFailure why;
  bool removed = false;
  {
    const LentDirectory lent(store_guard().holding_dir_fd, holding.get());
    const ArmedCall armed(store_guard().removal_armed);
    removed = context.store.remove_terminal_backup(&error, &why);
  }
  if (!removed) {
    const std::string reason = removal_failure_message(
        why.failure.reason, std::string(kActivePath) + "/" + why.name, why.failure.error);
    throw Error(reason.empty() ? join_detail("finish_partial_cleanup_pending:", error) : reason);
  }
  const StoreGuard& guard = store_guard();
  require(!context.store.loaded && guard.backup_removed && guard.record_removed &&
              guard.active_directory_removed,
          "finish_store_cleanup_not_complete");
  require_absent(kActivePath);
  journal_state(result, FinishState::StoreBackupCleaned, pins);
}

}  // namespace quarry781
