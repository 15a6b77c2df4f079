/*
 * Opens the OTA transaction store, holds its lease and keeps the active transaction's record in
 * memory. The active directory is looked at only once the lease is held, and its record is read
 * only after its owner and mode pass. Removals and record rewrites use the descriptors and pins
 * that open stored, so open must come first; the digest check goes by path instead.
 */
#include "store/backup_store.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/device_paths.h"
#include "fs/dir_entries.h"
#include "store/file_digest.h"
#include "store/guarded_mutations.h"
#include "store/record_replace.h"
#include "store/store_stat.h"
#include "store/transaction_record.h"
#include "store/workspace_root.h"

namespace quarry781 {
namespace {

bool is_dot_entry(const char* name) {
  return ::strcmp(name, ".") == 0 || ::strcmp(name, "..") == 0;
}

}  // namespace

bool set_store_error(std::string* error, const std::string& message) {
  // Overwrites any earlier errno, so a caller that must tell ENOENT from other failures tests it
  // before coming here.
  errno = EBUSY;
  if (error != nullptr) *error = message;
  return false;
}

bool BackupStore::open(const std::string& path, const BuildPins& pins, std::string* error) {
  // An open that failed after the root was opened leaves root_fd set, so a retry on the same
  // object is refused too.
  if (root_fd.valid()) return set_store_error(error, "backup store already open");
  pins_ = &pins;
  root_path = path;
  root_fd.reset(open_workspace_root(path, true, pins, error));
  if (!root_fd.valid()) return false;
  lock_fd.reset(lock_workspace_root(root_fd.get(), pins, error));
  if (!lock_fd.valid()) return false;

  active_fd.reset(
      ::openat(root_fd.get(), kActiveName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!active_fd.valid()) {
    if (errno == ENOENT) return true;  // no active transaction
    return set_store_error(error, "unsafe OTA transaction directory");
  }
  struct stat st;
  // The mask includes the setuid, setgid and sticky bits, so 01700 is refused just as 0750 is.
  if (::fstat(active_fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 07777) != 0700 ||
      st.st_uid != ::geteuid()) {
    return set_store_error(error, "unsafe OTA transaction owner or mode");
  }
  return load_active_record(error);
}

bool BackupStore::load_active_record(std::string* error) {
  std::string text;
  if (read_record(active_fd.get(), text)) {
    TransactionRecord record;
    if (!parse_record(text, record))
      return set_store_error(error, "OTA transaction record invalid");
    transaction_id = std::move(record.transaction_id);
    executable_path = std::move(record.executable_path);
    backup_sha256 = std::move(record.backup_sha256);
    executable_sha256 = std::move(record.executable_sha256);
    phase = std::move(record.phase);
    loaded = true;
    return true;
  }
  // Without a record the directory may be what a finished transaction left:
  // empty, or with nothing but a pending record (which the guard keeps).
  if (errno == ENOENT && remove_orphan_pending() && active_directory_is_empty()) {
    // Success leaves loaded false and active_fd closed, the same state as when no active directory
    // was found.
    return remove_empty_leftover();
  }
  return set_store_error(error, "OTA transaction record unavailable");
}

// Failures here leave the error output as it was.
bool BackupStore::remove_empty_leftover() {
  active_fd.reset();
  if (guarded_unlinkat(root_fd.get(), kActiveName, AT_REMOVEDIR, *pins_) != 0) return false;
  return ::fsync(root_fd.get()) == 0;
}

bool BackupStore::remove_orphan_pending() const {
  struct stat st;
  // errno counts only when the lookup failed: just a proven absence of the backup lets the cleanup
  // go on, so a backup without a record makes open fail.
  if (::fstatat(active_fd.get(), kBackupName, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
    return false;
  }
  if (::fstatat(active_fd.get(), kPendingName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT;
  }
  if (!is_private_store_file(st)) return false;
  if (guarded_unlinkat(active_fd.get(), kPendingName, 0, *pins_) != 0) return false;
  return ::fsync(active_fd.get()) == 0;
}

bool BackupStore::active_directory_is_empty() const {
  DirEntries dir = DirEntries::listing_of(active_fd.get());
  if (!dir.valid()) return false;
  std::string name;
  while (dir.next_name(name)) {
    if (!is_dot_entry(name.c_str())) return false;
  }
  // The loop also ends on a listing error; testing errno keeps a partly read directory from
  // passing as empty.
  return errno == 0;
}

bool BackupStore::set_phase(const std::string& new_phase, std::string* error) {
  // The record is rewritten whole from the fields in memory, which are empty until one was loaded.
  if (!loaded || !is_valid_ota_phase(new_phase)) return set_store_error(error, "invalid OTA phase");
  const std::string text = serialize_record(transaction_id, executable_path, backup_sha256,
                                            executable_sha256, new_phase);
  if (!replace_record_durably(active_fd.get(), text, *pins_)) {
    return set_store_error(error, "persist OTA backup phase");
  }
  phase = new_phase;
  return true;
}

bool BackupStore::backup_matches() const {
  // Without a loaded record the expected digest is empty and equals no 64-digit result, so the
  // answer is false.
  return file_sha256_equals(root_path + "/active/agent.backup", backup_sha256);
}

}  // namespace quarry781
