// Names of the process, task and descriptor directories of /proc.
#pragma once

#include <string>

namespace quarry781 {

// Non-empty and decimal digits only: a pid or tid directory of /proc, a
// descriptor of a fd directory.
bool is_decimal_name(const std::string& name);

}  // namespace quarry781
