// Reading an Android system property by name.
//
// On the device this is the platform's property service. Off the device
// (the simulated device and tests) the properties come from /system/build.prop,
// read through the anchored, bounded file reader: "name=value" lines, the
// first definition of a name wins (read-only properties cannot be redefined).
#pragma once

#include <string>

namespace quarry781 {

// Values hold at most 91 bytes (a 92-byte buffer with its NUL).
inline constexpr size_t kPropertyValueMax = 92;

// The value text, or empty when the property is not set or cannot be read.
// Never throws for a missing or unreadable property source.
std::string read_system_property(const char* name);

// The off-device form, on the text of a build.prop file.
std::string find_build_prop_value(const std::string& build_prop, const std::string& name);

}  // namespace quarry781
