// The durable replacement of the transaction record, the only change of it.
#pragma once

#include <string>

#include "build_pins/build_pins.h"

namespace quarry781 {

// Writes text to "record.pending" in the active directory (created
// exclusively, 0600), syncs it, renames it over "record" and syncs the
// directory; true only when all of that succeeded. A leftover
// "record.pending" makes it fail first. Creation and rename go through the
// guards (on the objects these pins name), so without record writing armed
// nothing changes. No message; errno as the failing call left it.
bool replace_record_durably(int active_fd, const std::string& text, const BuildPins& pins);

}  // namespace quarry781
