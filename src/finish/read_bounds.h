// The bounds of the store files' reads by the exact-state verification and
// the phases.
#pragma once

#include <cstdint>

namespace quarry781 {

inline constexpr uint32_t kRecordReadMax = 4096;
inline constexpr uint32_t kStageReadMax = 64;

}  // namespace quarry781
