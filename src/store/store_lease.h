// The proof, repeated before every finish step, that this process holds the
// store lease and holds it only through its BackupStore's descriptors.
#pragma once

#include <cstdint>

#include "build_pins/build_pins.h"

namespace quarry781 {

// Throws Error unless: the lock file, the store root (root_inode, the signed
// manifest's) and, until its removal, the active directory are the pinned
// ones; this process has exactly one descriptor of the lock file, one of
// the root and one (after its removal none) of the active directory; a new
// open of the lock file cannot take it; and "/proc/locks" shows this
// process's exclusive flock on it and no other lock or lease on it.
void prove_store_lease(uint64_t root_inode, const BuildPins& pins);

}  // namespace quarry781
