// The proof that no task of the device, in whatever mount namespace it
// lives, can see the system partition writable, and that every mount
// namespace that exists is accounted for.
#pragma once

#include <cstdint>
#include <vector>

#include "build_pins/build_pins.h"
#include "fs/file_identity.h"

namespace quarry781 {

struct NamespaceProofResult {
  // Processes with at least one task examined to the end.
  uint32_t process_count = 0;
  // Distinct mount namespaces seen, every one proven.
  uint32_t namespace_count = 0;
  // Exposing mounts found, summed over every examined task with a root (a
  // mount seen by several tasks counts once per task).
  uint32_t exposing_mount_count = 0;
};

// Walks every task of every process under /proc. For each live task: its
// executable is none of the forbidden identities (only dev and ino are
// compared); every mount of the system partition in its view is a
// read-only ext4 mount, also through its own root with statvfs; no mount
// in its view binds the store's objects; its namespace, root and start
// time did not change meanwhile. Then every namespace seen is proven from
// its own root (see namespace_root.h): entered by a child, whose view also
// shows that no other block device carries the system file system; from
// the process's own namespace, that no loop device is backed by the system
// block device or a file on it and that nothing is stacked on it. Every
// namespace held open by a descriptor or bound by an nsfs mount must be one
// of them. Tasks that vanish are skipped only after a
// fresh look shows them gone, dead, zombies or exiting.
//
// Throws Error with a "recovery_" token, or ProcGone when a task that
// looked gone is still alive.
NamespaceProofResult prove_recovery_namespaces(const std::vector<FileIdentity>& forbidden,
                                               const BuildPins& pins);

}  // namespace quarry781
