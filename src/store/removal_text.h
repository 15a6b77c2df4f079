// The store's message for a guarded removal of a file that failed, from the
// reason the guard recorded: each reason leaves the device in another
// state, and the message is what tells them apart.
#pragma once

#include <string>

#include "fs/remove_held.h"

namespace quarry781 {

// "<object> open elsewhere", "<object> replaced under its name; put back",
// "<object> replaced under its name; left under a holding name",
// "<object> removal not durable", "<object> emptied; left under a holding
// name", "<object> moved under a holding name; the move not durable",
// "<object> holding directory on another mount", "<object> opened during
// its removal", "<object> is a mount point", or for KernelRefused
// "<object> removal failed" and the kernel's error (error, an errno);
// `otherwise` for None.
std::string removal_failure_text(const std::string& object, RemovalFailure failure, int error,
                                 const std::string& otherwise);

}  // namespace quarry781
