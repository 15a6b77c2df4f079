// The survey of a device set against a pins file: which pinned facts differ.
#pragma once

#include <string>

#include "build_pins/build_pins.h"
#include "survey.h"

namespace quarry781::survey {

// The members whose rendered pins-file lines differ, one pair per member:
//   "  pins file: <line>\n  device:    <line>\n". Empty when all agree.
std::string compare_pins(const BuildPins& pinned, const BuildPins& found);

// The manifest inputs a pins file was surveyed with.
ManifestInputs manifest_inputs_of(const BuildPins& pins);

}  // namespace quarry781::survey
