// Reads, read-only, every value the finish program compares on a device,
// and refuses a device that is not in the expected state, naming the fact.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "base/device_paths.h"
#include "build_pins/build_pins.h"

namespace quarry781::survey {

// A device not in the expected state; the message names the fact first.
class SurveyRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The manifest's pins, which no device file holds.
struct ManifestInputs {
  std::string public_key;
  std::string release_context_sha256;
  std::string ota_command;
  uint64_t ota_database_id = 0;
};

// Throws SurveyRefusal unless ok: "<fact>: <problem>".
void require_fact(bool ok, const std::string& fact, const std::string& problem);

void survey_device(BuildPins& pins);
void survey_store(BuildPins& pins);
void survey_runtime(BuildPins& pins);
void survey_files(BuildPins& pins);

// All of the above, in that order, and the manifest inputs.
BuildPins survey(const ManifestInputs& inputs);

}  // namespace quarry781::survey
