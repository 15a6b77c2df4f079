// Whether a path beneath /system that this program reads by name lies
// within a mount of another device than the system block device, told from
// mount tables alone: nothing is opened or looked up through the mount, so
// a file system that never answers (a stopped FUSE daemon) cannot stall the
// check, and a copy bound from a writable file system is refused before its
// bytes are read. Every read of /system by name comes after it.
#pragma once

#include <string>

#include "build_pins/build_pins.h"

namespace quarry781 {

// The refusal of the first path below that lies at or beneath the mount
// point of any mount at or beneath /system whose device is not the system
// block device, in the table of the namespace the path is looked up in;
// "" when there is none. From own_mountinfo (this process's table): first
// /system itself, /system/build.prop, /system/bin/preinstall.sh, the
// protected and owner-recovery rows, the agent's and the watchdog's
// executables and the runtime layout marker
// ("system_path_not_on_system_device:<path>"), then the baseline anchors
// ("baseline_anchor_not_on_system_device:<path>"). From init_mountinfo
// (process 1's table): /system, which the program reaches through
// /proc/1/root ("system_path_not_on_system_device:/proc/1/root/system").
// Every line counts, also one stacked under another: which mount of a stack
// a lookup reaches is the kernel's to say, and this check asks nothing.
// Throws "mountinfo_format_invalid" or "mountinfo_fields_invalid".
std::string system_path_refusal(const std::string& own_mountinfo, const std::string& init_mountinfo,
                                const BuildPins& pins);

// The same from /proc/self/mountinfo and /proc/1/mountinfo; a refusal is
// thrown.
void check_system_paths_on_system_device(const BuildPins& pins);

}  // namespace quarry781
