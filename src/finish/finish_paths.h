// The store files the exact-state verification and the phases read by
// path, and the bounds of those reads.
#pragma once

#include <cstdint>

namespace quarry781 {

inline constexpr const char kRecordPath[] = "/data/.morvane-ota-transactions/active/record";
inline constexpr const char kBackupPath[] = "/data/.morvane-ota-transactions/active/agent.backup";
inline constexpr uint32_t kRecordReadMax = 4096;
inline constexpr uint32_t kStageReadMax = 64;

}  // namespace quarry781
