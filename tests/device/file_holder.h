// A device process that holds a file the way the finish must find: a POSIX
// or open-file-description lock, or its descriptor in flight in a unix
// socket (the devsim-holder program).
#pragma once

#include <string>

#include "finish_device.h"

namespace quarry781::test {

// Installs the holder when needed, starts "holder MODE PATH" in the device
// and waits until it holds the file; fails the test otherwise.
void start_holder(FinishDevice& device, const std::string& mode, const std::string& path);

// Kills the holder and waits until it is gone.
void end_holder(FinishDevice& device);

}  // namespace quarry781::test
