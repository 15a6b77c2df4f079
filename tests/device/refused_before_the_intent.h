// The assertion that a run was refused before anything was written: both
// commands refuse with the token, no intent or journal exists, and /data
// is as it was.
#pragma once

#include <functional>
#include <string>

#include "finish_device.h"

namespace quarry781::test {

// How finish refuses: in its phases (status 2, before the intent), or, for
// what is checked on entry, with the rejection line as inspect does.
enum class FinishStops { InItsPhases, AtEntry };

// Starts the program with a command ("inspect", "finish") on the device.
using StartCommand = std::function<ProgramResult(const std::string& command)>;

// Runs inspect then finish (each as start starts it, FinishDevice::run when
// empty) and expects both refused with the token, nothing written.
void expect_refused_before_the_intent(const FinishDevice& device, const std::string& token,
                                      FinishStops stops = FinishStops::InItsPhases,
                                      const StartCommand& start = {});

}  // namespace quarry781::test
