// The recovery table: for every state the status report tells apart, what
// the run changed, the end state to reach, how to reach it, and when the
// intent and the journal may be removed. The report prints the row of the
// state it finds; docs/operator-workflow.md ("Recovery") shows the same
// rows, and a unit test holds the page and this list to each other.
#pragma once

#include <string>
#include <vector>

namespace quarry781::status {

struct RecoveryRow {
  std::string state;  // as the report names it (JSON "state")
  std::string changed;
  std::string end_state;
  std::string how;
  std::string files;  // when the intent and the journal may be removed
};

// Every row, in the order the page lists them.
const std::vector<RecoveryRow>& recovery_rows();

// The row of a state the report names; every such state has one (an
// unknown name is a fault of the report: std::logic_error).
const RecoveryRow& recovery_row(const std::string& state);

// The report's names of the states without a journal state of their own.
inline constexpr const char kCannotTell[] = "cannot tell";
inline constexpr const char kNoFinishDirectory[] = "no finish directory";
inline constexpr const char kFinishDirectoryUnusable[] = "finish directory unusable";
inline constexpr const char kNothingChanged[] = "nothing changed";
inline constexpr const char kIntentOnly[] = "intent, no journal";
inline constexpr const char kUnknownRunState[] = "unknown run state";
inline constexpr const char kCompletedByHand[] = "completed after the stop";

}  // namespace quarry781::status
