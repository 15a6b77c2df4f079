// What must hold on a device's data partition after a finish run was cut
// short, however it ended: the intent and the journal are each absent or
// one complete document; the journal names no state whose effect is
// missing; the store and the stage file are in a state its last phase
// allows; nothing else changed; and a later inspect and finish refuse
// without changing anything (or, when no intent and no journal exist and
// nothing was changed, the operation may run again and completes).
#pragma once

#include <string>
#include <vector>

#include "finish_device.h"

namespace quarry781::reliability {

// The device before the finish: what the checks compare with.
struct Baseline {
  std::string record_before;     // active/record, "handoff_requested"
  std::string record_completed;  // the record a finish writes
  std::string backup;            // active/agent.backup
  std::string stage;             // the stage file
  std::string unrelated;         // every other entry under /data (see unrelated_entries)
};

// Reads the baseline from a device in its state before the finish; the
// completed record comes from the run's trace.
Baseline read_baseline(test::FinishDevice& device, const std::string& record_completed);

// The entries of a snapshot of /data that no finish may change.
std::string unrelated_entries(test::FinishDevice& device);

// The store's state, named: "untouched", "pending record left",
// "completed", "backup removed", "record removed", "removed", or
// "unexpected: ..." for anything else.
std::string store_state(test::FinishDevice& device, const Baseline& baseline);

// Violations of the disk invariants, empty when it is sound.
std::vector<std::string> disk_violations(test::FinishDevice& device, const Baseline& baseline);

// Runs inspect and finish on the state and returns the violations: both must
// refuse with status 3 and change nothing while an intent or a journal
// exists; otherwise inspect must find the device eligible without changing
// it, and finish must complete.
std::vector<std::string> rerun_violations(test::FinishDevice& device);

}  // namespace quarry781::reliability
