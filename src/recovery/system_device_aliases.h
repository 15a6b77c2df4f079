// Ways to the system file system that no mount table shows: a loop device
// whose backing file is the system block device or a file on the system
// file system, and a mapping stacked on the system block device. Any root
// process can make a loop device, then write through it, mounted or not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "build_pins/build_pins.h"
#include "kernel_text/partitions.h"  // parse_partitions

namespace quarry781 {

// Refuses an attached loop device whose backing file is the system block
// device ("recovery_system_device_looped"), any other block device
// ("recovery_loop_over_block_device") or a file on the system file system
// ("recovery_system_fs_loop_backed"), and holders of the system block
// device or, when it is a partition, of its disk
// ("recovery_system_device_held"). The loop devices are those
// /proc/partitions lists (the kernel lists every attached loop device that
// has a size), each identified through its node in /dev/block: one without
// a node there is refused ("recovery_loop_device_unidentified"). proc_fd is
// a /proc of the procfs instance proc_device; its "partitions" is read as a
// genuine procfs file. Paths are taken from the current root. Throws Error
// with a "recovery_" token.
void require_no_system_device_alias(const BuildPins& pins, int proc_fd, uint32_t proc_device);

// The system block device's number and, when it is a partition, its
// disk's, as "major:minor" (read from sysfs, each directory proven that
// device's). Throws "recovery_system_device_unidentified".
std::vector<std::string> system_block_numbers(const BuildPins& pins);

}  // namespace quarry781
