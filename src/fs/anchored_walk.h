// The one walk from "/" to a path, one component at a time, each opened
// relative to the descriptor of the one before. Every caller that opens a
// path it does not trust walks through here; each keeps its own path rule,
// flags and failure convention in a thin adapter.
#pragma once

#include <functional>
#include <string>

#include "fs/unique_fd.h"

namespace quarry781 {

// Where a walk stopped.
enum class WalkStop {
  None,             // it reached the last component
  OpenRoot,         // opening "/" failed
  UnsafeComponent,  // a component is empty, "." or ".." (or no leading '/')
  BeforeLast,       // the caller's step before the last open refused
  OpenComponent,    // opening a component failed
};

struct WalkOutcome {
  WalkStop stop = WalkStop::None;
  int error = 0;  // errno of the failed call; EINVAL for an unsafe component
};

// Called with the last component's parent and name before the last open.
using BeforeLastStep = std::function<bool(int parent_fd, const char* name)>;

// Walks an absolute path from a fresh descriptor of "/": components before
// the last are opened with directory_flags, the last with final_flags (mode
// 0 unless final_flags create). The caller's flags carry O_NOFOLLOW, so no
// component can be a link that redirects the walk, and O_DIRECTORY where a
// file in the middle must fail at its own step. before_last (when set) runs
// just before the last open; a false answer stops the walk with errno as
// it was left. Returns the last component's descriptor, or an invalid one
// with the outcome saying where and why the walk stopped; errno then holds
// outcome.error. The walk never follows "..", so it cannot climb out of
// the path it was given.
UniqueFd walk_anchored(const std::string& path, int directory_flags, int final_flags,
                       const BeforeLastStep& before_last, WalkOutcome& outcome);

}  // namespace quarry781
