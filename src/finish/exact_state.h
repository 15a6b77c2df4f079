// The full proof that the device is exactly in the state in which the OTA
// backup finish may run, and inspect's check that the store lease is free.
#pragma once

#include "finish/finish_context.h"

namespace quarry781 {

// Runtime and gates, the store's directories, lease file, record and backup
// as pinned, the record's exact "handoff_requested" text, the stage file's
// pin and exact content, no consumer of the store, and the recovery
// namespace proof, whose counts go into the context's result. Changes
// nothing; throws at the first difference.
void verify_exact_state(FinishContext& context);

// prove_recovery_namespaces with no forbidden executables; its three counts
// go into the result.
void prove_namespaces_into(FinishResult& result, const BuildPins& pins);

// Takes the store's lease and releases it at once: "finish_store_lease_busy"
// when another open file holds it, "finish_store_lease_probe_release_failed".
// Never creates the lease file.
void probe_store_lease(const BuildPins& pins);

}  // namespace quarry781
