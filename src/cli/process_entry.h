// The process entry: checks the command line, runs the driver, and turns
// every escaping std::exception into the rejection line and status 3.
#pragma once

#include <ostream>

namespace quarry781 {

inline constexpr const char kUsageText[] =
    "usage: inspect MANIFEST SIGNATURE | finish MANIFEST SIGNATURE";

inline constexpr int kExitRejected = 3;

int process_entry(int argc, const char* const* argv, std::ostream& out);

}  // namespace quarry781
