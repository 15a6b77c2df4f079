// The fixed paths and names of the OTA transaction store.
#pragma once

namespace quarry781 {

// The paths spell out the root, active and lock names as literals. Change a name together with
// each path that contains it, or access by path and by directory descriptor would reach different
// entries.
inline constexpr const char kStoreRootPath[] = "/data/.morvane-ota-transactions";
inline constexpr const char kStoreRootName[] = ".morvane-ota-transactions";
inline constexpr const char kActivePath[] = "/data/.morvane-ota-transactions/active";
inline constexpr const char kLockPath[] = "/data/.morvane-ota-transactions/.reclaim.lock";
inline constexpr const char kLockName[] = ".reclaim.lock";
inline constexpr const char kActiveName[] = "active";
inline constexpr const char kRecordName[] = "record";
inline constexpr const char kPendingName[] = "record.pending";
inline constexpr const char kBackupName[] = "agent.backup";

}  // namespace quarry781
