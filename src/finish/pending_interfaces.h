// TEMPORARY, NOT FOR MAIN: declarations of the store, runtime and recovery
// proofs that the finish phases call, which are being built on other
// branches. Nothing here is defined; the finish code compiles against it so
// that it is ready when those land, and this header is deleted then.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/file_identity.h"
#include "fs/unique_fd.h"
#include "finish/runtime_checks.h"
#include "manifest/manifest.h"

namespace quarry781 {

inline constexpr const char kActivePath[] = "/data/.morvane-ota-transactions/active";
inline constexpr const char kLockPath[] = "/data/.morvane-ota-transactions/.reclaim.lock";

class BackupStore {
 public:
  BackupStore() = default;
  BackupStore(const BackupStore&) = delete;
  BackupStore& operator=(const BackupStore&) = delete;
  bool open(const std::string& path, std::string* error);
  bool set_phase(const std::string& phase, std::string* error);
  bool remove_terminal_backup(std::string* error);
  bool backup_matches() const;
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
};

bool file_sha256_equals(const std::string& path, const std::string& expected);
void prove_store_lease(const Manifest& manifest);
void verify_directory_pin(const std::string& path, uint64_t inode);
void verify_file_pin(const std::string& path, uint64_t inode, uint64_t size,
                     const std::string& sha256);
void verify_active_leaves();
void scan_store_consumers();

struct NamespaceProofResult {
  uint32_t process_count = 0;
  uint32_t namespace_count = 0;
  uint32_t exposing_mount_count = 0;
};
NamespaceProofResult prove_recovery_namespaces(const std::vector<FileIdentity>& forbidden);

}  // namespace quarry781
