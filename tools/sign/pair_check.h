// What the device would say of a signed pair, told apart: every check the
// device program makes on the pair that needs no device, each failure
// named. (The device itself folds them into one token on purpose.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "build_pins/build_pins.h"
#include "signed_pair.h"

namespace quarry781::sign {

// The clock the window is judged at, Unix seconds, and how the findings
// name it ("this machine's clock", or the device's clock as the operator
// gave it).
struct JudgingClock {
  int64_t now = 0;
  std::string name;
};

// The findings, in the device's order of checks, the sizes first
// (size_findings); empty when the pair holds for these pins at the clock.
std::vector<std::string> check_pair(const SignedPairFiles& pair, const BuildPins& pins,
                                    const JudgingClock& clock);

}  // namespace quarry781::sign
