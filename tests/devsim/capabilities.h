// The target kernel knows capabilities 0 to 36. Device processes drop every
// higher one from their bounding, permitted, effective and inheritable sets
// before they execute, so /proc/self/status reads as on the target:
// CapPrm, CapEff and CapBnd 0000001fffffffff.
#pragma once

namespace quarry781::devsim {

inline constexpr int kTargetLastCapability = 36;

// The highest capability this kernel knows (/proc/sys/kernel/cap_last_cap).
int host_last_capability();

// Drops every capability above the target's, given the host's last. It
// allocates nothing, so a child forked from a process with other threads
// may call it. Returns nullptr, or the step that failed (errno says why).
const char* drop_capabilities_above_target(int host_last) noexcept;

// The same for a single-threaded caller; throws std::runtime_error.
void drop_capabilities_above_target();

}  // namespace quarry781::devsim
