// The tokens of a removal that stopped for a reason the operator must tell
// apart: each leaves the device in another state.
#pragma once

#include <string>

#include "fs/remove_held.h"

namespace quarry781 {

// The reason's token (fs/removal_failure_words.h) followed by the path, and
// for KernelRefused by the kernel's error (error, an errno) after it; "" for
// None.
std::string removal_failure_message(RemovalFailure failure, const std::string& path, int error = 0);

}  // namespace quarry781
