// The store's message for a guarded removal of a file that failed, from the
// reason the guard recorded: each reason leaves the device in another
// state, and the message is what tells them apart.
#pragma once

#include <string>

#include "fs/remove_held.h"

namespace quarry781 {

// The object followed by the reason's phrase (fs/removal_failure_words.h),
// for KernelRefused with the kernel's error (error, an errno) after it;
// `otherwise` for None.
std::string removal_failure_text(const std::string& object, RemovalFailure failure, int error,
                                 const std::string& otherwise);

}  // namespace quarry781
