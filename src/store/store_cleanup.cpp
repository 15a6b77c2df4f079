// Removal of a terminal transaction: transient leaves, the backup, the
// record, the active directory, each removal made durable before the next.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/device_paths.h"
#include "base/error.h"
#include "fs/dir_entries.h"
#include "store/backup_store.h"
#include "store/file_digest.h"
#include "store/guarded_mutations.h"
#include "store/removal_text.h"
#include "store/store_stat.h"
#include "store/transaction_record.h"

namespace quarry781 {
namespace {

constexpr size_t kMaxTransientLeaves = 64;
constexpr char kShadowPrefix[] = ".shadow-backup.";
constexpr size_t kShadowPrefixBytes = sizeof(kShadowPrefix) - 1;
constexpr size_t kShadowSuffixBytes = 6;

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_shadow_name(const std::string& name) {
  if (name.size() != kShadowPrefixBytes + kShadowSuffixBytes) return false;
  if (name.compare(0, kShadowPrefixBytes, kShadowPrefix) != 0) return false;
  for (size_t i = kShadowPrefixBytes; i < name.size(); ++i) {
    if (!is_ascii_alnum(name[i])) return false;
  }
  return true;
}

bool is_transient_leaf_name(const std::string& name) {
  return name == kPendingName || is_shadow_name(name);
}

// What the store says when a guarded removal of a file failed: the reason
// the removal gave, or the phrase for every other failure. The reason goes
// to the caller with the entry it stopped at.
std::string removal_text(const char* name, const char* object, const FileRemovalFailure& failure,
                         const char* otherwise, StoreRemovalFailure* why) {
  if (why != nullptr) *why = {name, failure};
  return removal_failure_text(object, failure.reason, failure.error, otherwise);
}

bool is_known_entry(const std::string& name) {
  return name == "." || name == ".." || name == kRecordName || name == kBackupName;
}

// The executable the terminal phase implies: the updated one stays after
// "completed", the saved one was put back after a rollback or an abort.
const std::string& terminal_executable_digest(const BackupStore& store) {
  return store.phase == "completed" ? store.executable_sha256 : store.backup_sha256;
}

}  // namespace

bool BackupStore::remove_terminal_backup(std::string* error, StoreRemovalFailure* why) {
  if (!loaded) return true;
  if (!is_terminal_ota_phase(phase))
    return set_store_error(error, "OTA recovery input still required");
  if (!file_sha256_equals(executable_path, terminal_executable_digest(*this))) {
    return set_store_error(error, "OTA terminal executable identity mismatch");
  }
  if (!sweep_transient_leaves())
    return set_store_error(error, "OTA transaction contains unknown files");
  if (!remove_backup(error, why)) return false;

  // The record goes only once the backup's removal is durable.
  if (::fsync(active_fd.get()) != 0) return set_store_error(error, "persist OTA backup removal");
  FileRemovalFailure failure;
  if (guarded_unlinkat(active_fd.get(), kRecordName, 0, *pins_, &failure) != 0) {
    return set_store_error(
        error, removal_text(kRecordName, "OTA record", failure, "persist OTA backup removal", why));
  }
  if (::fsync(active_fd.get()) != 0) return set_store_error(error, "persist OTA backup removal");
  active_fd.reset();
  if (guarded_unlinkat(root_fd.get(), kActiveName, AT_REMOVEDIR, *pins_) != 0 ||
      ::fsync(root_fd.get()) != 0) {
    return set_store_error(error, "remove OTA transaction directory");
  }
  loaded = false;
  return true;
}

bool BackupStore::remove_backup(std::string* error, StoreRemovalFailure* why) const {
  struct stat st;
  if (::fstatat(active_fd.get(), kBackupName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;  // already gone
    return set_store_error(error, "inspect OTA backup cleanup");
  }
  // An aborted transaction's backup may never have been completed, so its
  // content is not required to match.
  if (!is_private_store_file(st) || (phase != "aborted" && !backup_matches())) {
    return set_store_error(error, "OTA backup cleanup identity mismatch");
  }
  FileRemovalFailure failure;
  if (guarded_unlinkat(active_fd.get(), kBackupName, 0, *pins_, &failure) != 0) {
    return set_store_error(error, removal_text(kBackupName, "OTA backup", failure,
                                               "OTA backup cleanup identity mismatch", why));
  }
  return true;
}

bool BackupStore::sweep_transient_leaves() const {
  DirEntries dir = DirEntries::listing_of(active_fd.get());
  if (!dir.valid()) return false;
  std::vector<std::string> leaves;
  std::string name;
  while (dir.next_name(name)) {
    if (is_known_entry(name)) continue;
    if (leaves.size() == kMaxTransientLeaves || !is_transient_leaf_name(name)) return false;
    struct stat st;
    if (::fstatat(active_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !is_private_store_file(st)) {
      return false;
    }
    leaves.push_back(name);
  }
  if (errno != 0) return false;
  for (const std::string& leaf : leaves) {
    if (guarded_unlinkat(active_fd.get(), leaf.c_str(), 0, *pins_) != 0) return false;
  }
  return true;
}

}  // namespace quarry781
