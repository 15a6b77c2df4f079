// The workspace, the transaction store, its record and backup, the stage.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/device_paths.h"
#include "fs/file_identity.h"
#include "fs/open_anchored.h"
#include "fs/stable_read.h"
#include "manifest/canonical_manifest.h"
#include "pins_file.h"
#include "store/record_pins.h"
#include "store/transaction_record.h"
#include "survey.h"

namespace quarry781::survey {
namespace {

struct stat private_directory(const std::string& path) {
  const UniqueFd fd = open_anchored(path, true, 0);
  struct stat st;
  require_fact(::fstat(fd.get(), &st) == 0, path, "cannot be examined");
  require_fact(st.st_uid == 0 && st.st_gid == 0 && (st.st_mode & 07777) == 0700, path,
               "is not a root directory with mode 0700");
  return st;
}

void require_absent_file(const std::string& path) {
  struct stat st;
  require_fact(::lstat(path.c_str(), &st) != 0 && errno == ENOENT, path, "exists");
}

FileIdentity private_file(const std::string& path, uint32_t max) {
  const FileIdentity id = capture_file_identity(path, max, FileOwnerRule::Root, false);
  require_fact(id.mode == 0600, path, "does not have mode 0600");
  return id;
}

}  // namespace

void survey_store(BuildPins& pins) {
  pins.workspace_inode = static_cast<uint64_t>(private_directory(kWorkspaceDirectory).st_ino);
  private_directory(kFinishDirectory);
  require_absent_file(std::string(kFinishDirectory) + "/" + kIntentName);
  require_absent_file(std::string(kFinishDirectory) + "/" + kJournalName);

  const struct stat root = private_directory(kStoreRootPath);
  pins.store_device = static_cast<uint64_t>(root.st_dev);
  pins.store_device_maps_text = maps_device_text(pins.store_device);
  pins.store_root_inode = static_cast<uint64_t>(root.st_ino);
  pins.active_inode = static_cast<uint64_t>(private_directory(kActivePath).st_ino);

  const std::string lock = kLockPath;
  const UniqueFd lock_fd = open_anchored(lock, false, O_RDONLY);
  struct stat lock_st;
  require_fact(::fstat(lock_fd.get(), &lock_st) == 0 && S_ISREG(lock_st.st_mode) &&
                   lock_st.st_size == 0 && lock_st.st_nlink == 1 && lock_st.st_uid == 0 &&
                   (lock_st.st_mode & 07777) == 0600 && lock_st.st_dev == root.st_dev,
               lock, "is not the store's empty private lock file");
  pins.lease_inode = static_cast<uint64_t>(lock_st.st_ino);

  const std::string record_path = kRecordPath;
  const FileIdentity record_id = private_file(record_path, 4096);
  TransactionRecord record;
  require_fact(parse_record(read_file_bounded(record_path, 4096), record), record_path,
               "is not a valid transaction record");
  require_fact(record.phase == "handoff_requested", record_path,
               "phase is \"" + record.phase + "\", expected \"handoff_requested\"");
  require_fact(record.executable_path == kAgentExecutablePath, record_path,
               "names " + record.executable_path + ", expected " + kAgentExecutablePath);
  pins.record_inode = record_id.ino;
  pins.record_bytes = record_id.size;
  pins.transaction = record.transaction_id;
  pins.backup_sha256 = record.backup_sha256;
  // Checked again once the agent's digest is known (survey_runtime).
  pins.agent.exe_sha256 = record.executable_sha256;

  const std::string backup_path = kBackupPath;
  const FileIdentity backup = private_file(backup_path, 8u << 20);
  require_fact(backup.sha256 == record.backup_sha256, backup_path,
               "digest differs from the record's backup digest");
  pins.backup_inode = backup.ino;
  pins.backup_bytes = backup.size;

  const FileIdentity stage = private_file(kStagePath, 64);
  require_fact(read_file_bounded(kStagePath, 64) == kStageContent, kStagePath,
               "does not hold \"new_agent_started\\n\"");
  pins.stage_inode = stage.ino;
  for (const FileIdentity* id : {&record_id, &backup, &stage}) {
    require_fact(id->dev == pins.store_device, id->path, "is not on the data partition");
  }
}

}  // namespace quarry781::survey
