// The files and directories of /proc and /sys this system reads by name,
// and which mounts cover one of them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kernel_text/mount_table.h"

namespace quarry781 {

// Whether one mount (a line of the table of the namespace whose /proc and
// /sys the program reads; mount_point and root its decoded fields) covers
// what the program reads there by name:
// - at /proc, anything but the whole procfs;
// - strictly beneath /proc or /sys, a mount whose mount point is a path the
//   program reads, an ancestor of one or beneath one, unless it is that
//   path's own sysfs or selinuxfs showing each file under the kernel's name
//   (its root within the file system is its mount point's path below the
//   file system's top: sysfs's "/dev" at /sys/dev).
// Every other mount there (binfmt_misc at /proc/sys/fs/binfmt_misc,
// debugfs at /sys/kernel/debug) covers nothing the program reads.
bool covers_kernel_view(const MountinfoFields& line, const std::string& mount_point,
                        const std::string& root);

// The paths of /proc and /sys read by name, as the rule above knows them
// ("#" stands for a component of decimal digits, a process or task id).
std::vector<std::string_view> kernel_paths_read_by_name();

}  // namespace quarry781
