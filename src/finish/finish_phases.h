// The finish command proper: the fixed sequence of phases that turns the
// proven state into the finished one, and the runner that executes them.
//
// Every phase runs in every finish run, in order; none reads the journal.
// Before each change a phase proves again that the state is exactly as
// expected, journals the change's intent, makes the change, proves its
// effect and journals the result. A run that stops leaves the intent and
// the journal behind, so every later run refuses at the driver.
#pragma once

#include <string>

#include "finish/finish_context.h"

namespace quarry781 {

struct PhaseOutcome {
  int exit_code = 2;  // 0 only when every phase and the terminal record succeeded
  std::string error;  // the failure that stopped the phases, then "; terminal:" ...
};

// Runs verify_exact_state and the phases below in order, then records the
// terminal state. Never throws for a phase's failure: the outcome and the
// context's result say where the run stopped.
PhaseOutcome run_finish_phases(FinishContext& context);

// Each throws at its first failure.
void phase_intent_durable(FinishContext& context);
void phase_lease_existing_store(FinishContext& context);
void phase_mark_completed(FinishContext& context);
void phase_clean_store(FinishContext& context);
void phase_remove_stage(FinishContext& context);
void phase_post_proof(FinishContext& context);

// The outcome's error and the terminal phase name into the result, and,
// only once the intent is durable, the last journal write.
void record_terminal_state(FinishContext& context, const PhaseOutcome& outcome);

}  // namespace quarry781
