// A mount namespace proven from its own root, not from a member's view: a
// member may be chrooted into a bind of "/" whose mountinfo shows only the
// bind's copies, while the namespace holds a writable mount elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recovery/task_examination.h"

namespace quarry781 {

// What the namespace's root sees.
struct NamespaceRootView {
  uint32_t exposing = 0;                   // mounts of the system partition
  std::vector<uint64_t> bound_namespaces;  // inodes of mount namespaces bound by nsfs mounts
  bool kernel_views_covered = false;       // a mount over what is read by name in /proc or /sys
  bool device_aliases_proven = false;      // the process's own namespace only
};

// Enters the mount namespace held by ns_fd (an opened ns/mnt whose identity
// the caller recorded) in a short-lived single-threaded child: setns puts
// the child at the namespace's root. There the child reads its own
// mountinfo through proc_fd, checks it as a task's view is checked, proves
// every exposing mount read-only with statvfs, and proves that no mount of
// another block device carries the system file system (the UUID of its
// ext super-block, as statfs reports it), then hands its verdict back over
// a pipe. The parent accepts only a well-formed verdict of bounded size
// from a child that exited normally within the time bound. The process's
// own namespace is proven in the process: it climbs to the namespace's
// root (chroot and ".."), takes the same view there, proves there (where
// /dev/block and /sys are the device's, whatever root the process has)
// that no loop device or mapping leads to the system file system (see
// system_device_aliases.h), and restores its root and working directory.
//
// Throws "recovery_namespace_not_enterable", "recovery_namespace_root_view_failed",
// "recovery_namespace_root_not_restored", or the refusal token the view
// found.
NamespaceRootView prove_namespace_from_root(const TaskContext& context, int proc_fd, int ns_fd);

// The system block device's number and its disk's (system_block_numbers),
// read at the root of the process's own mount namespace, where the
// device's /sys is: the process itself may run chrooted below it.
std::vector<std::string> system_devices_at_own_root(const BuildPins& pins, int proc_fd);

}  // namespace quarry781
