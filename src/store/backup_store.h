// The finish operation's handle on the OTA transaction store: the store
// root, the locked ".reclaim.lock" (the lease shared with the agent) and the
// active transaction directory, with the loaded record. Its operations
// return false and leave a message in the error output (which may be null),
// with errno EBUSY for logical refusals; they never throw.
#pragma once

#include <string>

#include "build_pins/build_pins.h"
#include "fs/unique_fd.h"
#include "store/guarded_mutations.h"

namespace quarry781 {

// False; errno becomes EBUSY and the error output (if given) the message.
bool set_store_error(std::string* error, const std::string& message);

// The entry of the active directory whose removal stopped, and why.
struct StoreRemovalFailure {
  std::string name;
  FileRemovalFailure failure;
};

class BackupStore {
 public:
  BackupStore() = default;
  BackupStore(const BackupStore&) = delete;
  BackupStore& operator=(const BackupStore&) = delete;

  // Opens the root, takes the lease and loads the active transaction's
  // record, if there is one. An empty leftover "active" is removed (which
  // the guard allows only while removal is armed). At most once. Every
  // change of the store, then and later, is guarded on the objects these
  // pins name; they must outlive the store.
  bool open(const std::string& path, const BuildPins& pins, std::string* error);

  // Rewrites the record durably with this phase (any valid one); the
  // in-memory phase changes only after that succeeded.
  bool set_phase(const std::string& phase, std::string* error);

  // With a loaded record in a terminal phase whose executable is the one
  // the phase implies, removes the backup, then the record, then the active
  // directory, syncing after each. True without doing anything when no
  // transaction is loaded. When the removal of the backup or the record
  // stopped, which one and why go to `why` (if given).
  bool remove_terminal_backup(std::string* error, StoreRemovalFailure* why = nullptr);

  // The backup "active/agent.backup" has the record's backup digest.
  bool backup_matches() const;

  // Declared in this order so that they close in the reverse one: the
  // active directory, then the lock file (ending the lease), then the root.
  UniqueFd root_fd;
  UniqueFd lock_fd;
  UniqueFd active_fd;
  bool loaded = false;
  std::string root_path;
  std::string transaction_id;
  std::string executable_path;
  std::string backup_sha256;
  std::string executable_sha256;
  std::string phase;

 private:
  bool load_active_record(std::string* error);
  bool remove_empty_leftover();
  bool remove_orphan_pending() const;
  bool active_directory_is_empty() const;
  bool sweep_transient_leaves() const;
  bool remove_backup(std::string* error, StoreRemovalFailure* why) const;

  const BuildPins* pins_ = nullptr;  // the opener's
};

}  // namespace quarry781
