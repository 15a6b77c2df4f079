// The exact record text the pinned transaction has in a given phase.
#pragma once

#include <string>

#include "build_pins/build_pins.h"

namespace quarry781 {

// serialize_record of the pinned transaction id, the agent executable path,
// the pinned backup digest and the pinned agent digest, in this phase.
std::string expected_record_text(const std::string& phase, const BuildPins& pins);

}  // namespace quarry781
