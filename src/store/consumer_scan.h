// The proof that no process on the device uses a store input: the backup,
// the records, the stage file, or the active directory.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "build_pins/build_pins.h"
#include "kernel_text/proc_text.h"

namespace quarry781 {

// Looks at every task of every process in "/proc": its descriptors, its
// working and root directories and its memory mappings. A thread may have
// a descriptor table or working directory of its own, and a process whose
// first thread has exited shows empty entries at the process level while
// its other threads live, so each task is read, not only the process.
// Throws Error at the first use found; processes and tasks that end while
// they are looked at are skipped, any other obstacle fails the scan. This
// process's own descriptor of the active directory is accepted.
//
// It also refuses a shared writable mapping of the system block device or
// its disk ("recovery_system_device_mapped_for_write"): writes through it
// reach the partition beneath every read-only mount, and it outlives the
// descriptor it was made from.
void scan_store_consumers(const BuildPins& pins);

// Whether a maps line of task (its /proc directory) is a shared writable
// mapping of one of devices (st_rdev values), or, where the mapped file
// cannot be asked through map_files, of one of the device nodes nodes
// ((st_dev, st_ino) pairs).
bool maps_shared_writable_device(const std::string& task, const MapsLine& line,
                                 const std::set<uint64_t>& devices,
                                 const std::set<std::pair<uint64_t, uint64_t>>& nodes);

}  // namespace quarry781
