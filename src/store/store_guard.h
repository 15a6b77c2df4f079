// Process-wide state of the guarded store mutations: what the running phase
// has armed, and which changes really happened. Effect flags are only ever
// set, never cleared; the result document reports them as they stand.
#pragma once

#include <cstdint>

namespace quarry781 {

struct StoreGuard {
  uint64_t store_root_inode = 0;  // the signed manifest's backup root inode
  bool record_write_armed = false;
  bool removal_armed = false;
  // Where removals happen while removal is armed: a private directory of
  // this run on the store device, lent with the arming (-1: none).
  int holding_dir_fd = -1;
  uint64_t committed_record_inode = 0;  // 0 = no record written by us
  // Effect flags.
  bool mark_completed_committed = false;
  bool backup_removed = false;
  bool record_removed = false;
  bool active_directory_removed = false;
};

// The one instance of the process.
StoreGuard& store_guard();

}  // namespace quarry781
