// The pins file: the JSON form of BuildPins that a build is configured with,
// and the C++ translation unit generated from it. Used at build time by the
// generator and by the companion tools; never by the device program.
#pragma once

#include <stdexcept>
#include <string>

#include "build_pins/build_pins.h"

namespace quarry781 {

// A refused pins file; the message names the member ("store.backup_sha256").
class PinsFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses and validates a whole pins file. Every member must be present with
// its type and form; unknown members are refused too, so that a misspelt key
// cannot leave a pin at a default.
BuildPins parse_pins_file(const std::string& json);

// Reads a pins file (a regular file of at most 1 MiB, opened without
// blocking; ToolIoError when it cannot be read) and parses it.
BuildPins load_pins_file(const std::string& path);

// The pins file text (indented JSON, members in a fixed order, final LF).
std::string render_pins_file(const BuildPins& pins);

// The translation unit that defines build_pins() with these values.
std::string render_pins_source(const BuildPins& pins);

// The text /proc/<pid>/maps writes for a device: major and minor as at
// least two lowercase hex digits joined by ':'.
std::string maps_device_text(uint64_t dev);

}  // namespace quarry781
