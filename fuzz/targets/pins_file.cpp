// The pins file: parse_pins_file on any bytes either refuses with
// PinsFileError or yields pins whose rendering parses back and renders to
// the same text, and from which the generated source can be written.
#include <cstdint>

#include "fuzz_target.h"
#include "pins_file.h"

namespace {

using quarry781_fuzz::check;

bool parses(const std::string& json, quarry781::BuildPins& out) {
  try {
    out = quarry781::parse_pins_file(json);
    return true;
  } catch (const quarry781::PinsFileError&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quarry781::BuildPins pins;
  if (!parses(quarry781_fuzz::input_text(data, size), pins)) return 0;

  const std::string rendered = quarry781::render_pins_file(pins);
  quarry781::BuildPins reparsed;
  check(parses(rendered, reparsed), "the rendered pins file parses");
  check(quarry781::render_pins_file(reparsed) == rendered, "the pins file rendering is stable");
  check(quarry781::render_pins_source(reparsed) == quarry781::render_pins_source(pins),
        "the round trip keeps every value of the generated source");
  return 0;
}
