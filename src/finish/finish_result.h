// The result record of one run and its rendering. The same document goes to
// standard output, the operation intent file and every journal write.
#pragma once

#include <cstdint>
#include <string>

namespace quarry781 {

struct FinishResult {
  std::string phase = "VALIDATED";
  std::string manifest_sha256;
  std::string error;
  bool intent_durable = false;
  bool existing_store_lease_verified = false;
  bool mark_completed_attempted = false;
  bool cleanup_attempted = false;
  bool stage_remove_attempted = false;
  bool stage_removed = false;
  bool postproof_complete = false;
  uint32_t process_count = 0;  // kept, never rendered
  uint32_t namespace_count = 0;
  uint32_t exposing_mount_count = 0;
};

// Side effects this system never performs; the document states each as 0.
struct SideEffectCounters {
  uint64_t new_store_directories = 0;
  uint64_t new_store_leases = 0;
  uint64_t system_writes = 0;
  uint64_t signals = 0;
  uint64_t mount_calls = 0;
  uint64_t gate_writes = 0;
  uint64_t normal_launches = 0;
  uint64_t reboots = 0;
};

inline constexpr const char kResultSchema[] = "quarry781-ota-backup-finish-result-v1";

// The store changes that really happened, as the guarded store mutations
// recorded them; the document reports them as given.
struct StoreEffects {
  bool mark_completed_committed = false;
  bool backup_removed = false;
  bool record_removed = false;
  bool active_directory_removed = false;
};

// The 27-member document and a line feed.
std::string render_result(const FinishResult& result, const StoreEffects& effects, int exit_status);

}  // namespace quarry781
