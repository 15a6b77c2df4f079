// The proof that no process on the device uses a store input: the backup,
// the records, the stage file, or the active directory.
#pragma once

namespace quarry781 {

// Looks at every task of every process in "/proc": its descriptors, its
// working and root directories and its memory mappings. A thread may have
// a descriptor table or working directory of its own, and a process whose
// first thread has exited shows empty entries at the process level while
// its other threads live, so each task is read, not only the process.
// Throws Error at the first use found; processes and tasks that end while
// they are looked at are skipped, any other obstacle fails the scan. This
// process's own descriptor of the active directory is accepted.
void scan_store_consumers();

}  // namespace quarry781
