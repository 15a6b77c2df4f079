// The target kernel knows capabilities 0 to 36. Device processes drop every
// higher one from their bounding, permitted, effective and inheritable sets
// before they execute, so /proc/self/status reads as on the target:
// CapPrm, CapEff and CapBnd 0000001fffffffff.
#pragma once

namespace quarry781::devsim {

inline constexpr int kTargetLastCapability = 36;

// Throws std::runtime_error when a drop fails.
void drop_capabilities_above_target();

}  // namespace quarry781::devsim
