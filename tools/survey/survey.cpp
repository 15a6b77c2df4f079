#include "survey.h"

#include "base/error.h"

namespace quarry781::survey {

void require_fact(bool ok, const std::string& fact, const std::string& problem) {
  if (!ok) throw SurveyRefusal(fact + ": " + problem);
}

BuildPins survey(const ManifestInputs& inputs) {
  BuildPins pins;
  pins.manifest_public_key = inputs.public_key;
  pins.release_context_sha256 = inputs.release_context_sha256;
  pins.ota_command = inputs.ota_command;
  pins.ota_database_id = inputs.ota_database_id;
  // The system's own primitives throw Error for a file they refuse; that
  // is a device not in the expected state, too.
  try {
    survey_device(pins);
    survey_store(pins);
    survey_runtime(pins);
    survey_files(pins);
  } catch (const Error& e) {
    throw SurveyRefusal(e.what());
  }
  return pins;
}

}  // namespace quarry781::survey
