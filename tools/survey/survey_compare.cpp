#include "survey_compare.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "pins_file.h"

namespace quarry781::survey {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

}  // namespace

std::string compare_pins(const BuildPins& pinned, const BuildPins& found) {
  // Both renderings have the same members in the same order, one per line,
  // so the line that differs names the member.
  const std::vector<std::string> expected = lines_of(render_pins_file(pinned));
  const std::vector<std::string> actual = lines_of(render_pins_file(found));
  std::string differences;
  const size_t count = std::max(expected.size(), actual.size());
  for (size_t i = 0; i < count; ++i) {
    const std::string left = i < expected.size() ? expected[i] : "";
    const std::string right = i < actual.size() ? actual[i] : "";
    if (left == right) continue;
    differences += "  pins file: " + left + "\n  device:    " + right + "\n";
  }
  return differences;
}

ManifestInputs manifest_inputs_of(const BuildPins& pins) {
  ManifestInputs inputs;
  inputs.public_key = pins.manifest_public_key;
  inputs.release_context_sha256 = pins.release_context_sha256;
  inputs.ota_command = pins.ota_command;
  inputs.ota_database_id = pins.ota_database_id;
  return inputs;
}

}  // namespace quarry781::survey
