// The two reliability commands; each prints its figures and returns the
// process's exit status (0 only with no failure). `every` > 1 runs every
// every-th state or run only (the short runs of the test suite).
#pragma once

#include <cstddef>

namespace quarry781::reliability {

int run_crash_states(size_t every);
int run_fault_matrix(size_t every);
// The status report on every state the fault matrix's faults leave.
int run_status_states();

}  // namespace quarry781::reliability
