#include "finish/finish_phases.h"

#include <exception>

#include "base/device_paths.h"
#include "base/error.h"
#include "finish/exact_state.h"
#include "finish/finish_journal.h"
#include "finish/finish_state.h"
#include "finish/run_prerequisites.h"
#include "finish/runtime_checks.h"
#include "manifest/canonical_manifest.h"
#include "store/store_lease.h"
#include "store/store_pins.h"

namespace quarry781 {
namespace {

void run_phases_in_order(FinishContext& context) {
  verify_exact_state(context);
  // The intent locks every later run out. A lease the agent holds right now
  // would stop the run at the store's opening, after the intent, and so for
  // good; seen here, it stops the run before anything is written. So does
  // every other condition a later phase would meet.
  probe_store_lease(*context.pins);
  prove_run_prerequisites(*context.manifest, *context.pins);
  phase_intent_durable(context);
  phase_lease_existing_store(context);
  phase_mark_completed(context);
  phase_clean_store(context);
  phase_remove_stage(context);
  phase_post_proof(context);
}

}  // namespace

PhaseOutcome run_finish_phases(FinishContext& context) {
  PhaseOutcome outcome;
  try {
    run_phases_in_order(context);
    outcome.exit_code = 0;
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
  try {
    record_terminal_state(context, outcome);
  } catch (const std::exception& e) {
    outcome.exit_code = 2;
    outcome.error += "; terminal:";
    outcome.error += e.what();
    context.result->error = outcome.error;
  }
  return outcome;
}

void phase_intent_durable(FinishContext& context) {
  write_operation_intent(device_finish_journal(*context.pins), *context.result);
}

void phase_post_proof(FinishContext& context) {
  FinishResult& result = *context.result;
  const BuildPins& pins = *context.pins;
  check_runtime_and_gates(pins);
  prove_store_lease(context.manifest->root_inode, pins);
  verify_directory_pin(kStoreRootPath, context.manifest->root_inode, pins);
  require_absent(kActivePath);
  require_absent(kStagePath);
  prove_namespaces_into(result, pins);
  result.postproof_complete = true;
}

void record_terminal_state(FinishContext& context, const PhaseOutcome& outcome) {
  FinishResult& result = *context.result;
  result.error = outcome.error;
  result.phase = finish_state_name(outcome.exit_code == 0 ? FinishState::FinishCompleted
                                                          : FinishState::FinishPending);
  // Without a durable intent nothing was changed, so there is nothing to
  // journal: no journal file is made.
  if (result.intent_durable) {
    write_journal(device_finish_journal(*context.pins), result, outcome.exit_code);
  }
}

}  // namespace quarry781
