// The mount table of this process's namespace as /proc/mounts shows it.
#pragma once

#include <string>

#include "kernel_text/mount_table.h"

namespace quarry781 {

// Reads /proc/mounts and returns the first line of the mount point target
// (find_mount_entry_in). Throws "mount_table_unavailable" or
// "mount_target_not_found".
MountTableEntry find_mount_entry(const std::string& target);

}  // namespace quarry781
