// The tokens of a removal that stopped for a reason the operator must tell
// apart: each leaves the device in another state.
#pragma once

#include <string>

#include "fs/remove_held.h"

namespace quarry781 {

// "finish_removal_open_elsewhere:", "finish_removal_put_back:",
// "finish_removal_left_held:", "finish_removal_emptied_held:",
// "finish_removal_held_not_durable:",
// "finish_removal_not_durable:", "finish_removal_crosses_mounts:",
// "finish_removal_opened_during:" or "finish_removal_mount_point:"
// followed by the path, or "finish_removal_failed:" followed by the path
// and the kernel's error (error, an errno); "" for None.
std::string removal_failure_message(RemovalFailure failure, const std::string& path, int error = 0);

}  // namespace quarry781
