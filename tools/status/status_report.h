// The operator's reading of a device's status: what happened to the
// finish, whether the disk agrees with the journal, what the agent will
// find at its next start, and what to do next.
#pragma once

#include <string>
#include <vector>

#include "device_status.h"

namespace quarry781::status {

// "no_run": no finish has recorded anything; "completed": the journal
// records a completed finish; "stopped": a finish published its intent and
// did not record its completion; "cannot_tell": a fact could not be read.
struct StatusReport {
  std::string verdict;
  // The state as the recovery table names it (recovery_rows.h): the
  // journal's state, or one of the names without a journal state.
  std::string state;
  // The store as the disk shows it: "untouched", "pending record left",
  // "completed", "backup removed", "record removed", "removed", "absent" or
  // "unexpected: ...", or "not read".
  std::string store_state;
  bool disk_agrees = true;
  std::vector<std::string> disagreements;
  std::string agent_finds;
  std::vector<std::string> next_steps;
  bool needs_operator = false;
  // What the reading could not tell (a copy of /data: inodes, owners, the
  // lease, processes); empty on the device.
  std::vector<std::string> not_told;
};

StatusReport assess(const DeviceStatus& status);

// The words docs/refusals.md gives as the check or next step for a failure
// text of a stopped run, "" when it names none. Keyed by the text's token
// (up to and including a ':').
std::string refusal_next_step(const std::string& error);

// Every next step the report can quote from docs/refusals.md.
std::vector<std::string> quoted_refusal_steps();

}  // namespace quarry781::status
