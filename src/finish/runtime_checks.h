// The proof, repeated before and after every change, that the device is
// still the bound device in the expected runtime situation: no mount of
// another device over what it reads beneath /system by name, the binding,
// the data partition's mount able to keep the run's writes in order (ext4,
// read-write, barriers on), the owner-recovery gate clear, the
// install-state markers absent, the start-up, protected and owner-recovery
// files unchanged, the device sync id files the pinned ones, and the agent
// and watchdog the pinned processes, running, from the pinned executables.
// Changes nothing.
#pragma once

#include <cstdint>
#include <string>

#include "build_pins/build_pins.h"

namespace quarry781 {

// Every check in order; the first difference throws.
void check_runtime_and_gates(const BuildPins& pins);

// The owner-recovery remount gate, a root-owned 0666 sysfs attribute of the
// pinned device and inode: true for "1", false for "0" (line ends removed).
// Throws "owner_recovery_gate_open_failed",
// "owner_recovery_gate_identity_changed", "owner_recovery_gate_value_invalid"
// or the bounded reader's messages.
bool read_owner_recovery_gate(uint64_t gate_dev, uint64_t gate_ino);

// The gate's meaning from its text: true for "1", false for "0", both after
// the line ends are removed; anything else throws
// "owner_recovery_gate_value_invalid".
bool owner_recovery_gate_value(const std::string& text);

// Captures the row's file (4 MiB; the owner rule admits group 2000 only when
// the row's gid is 2000) and requires size, device, inode, owner, group,
// mode and digest as pinned ("owner_recovery_original_file_changed:<path>").
void check_owner_recovery_file(const PinnedFile& row);

}  // namespace quarry781
