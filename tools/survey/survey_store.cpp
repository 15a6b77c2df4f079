// The workspace, the transaction store, its record and backup, the stage.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/device_paths.h"
#include "fs/file_expectation.h"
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
  FileExpectation row;
  row.owner = FileOwner{0, 0};
  row.mode = 0700;
  const FileCheck check = check_file(fd.get(), row);
  require_fact(check.failed != FileField::Stat, path, "cannot be examined");
  require_fact(check.matches(), path, "is not a root directory with mode 0700");
  return check.seen;
}

// Success means that the name itself is missing. A symbolic link without a target still counts as
// existing, since lstat does not follow it.
void require_absent_file(const std::string& path) {
  struct stat st;
  require_fact(::lstat(path.c_str(), &st) != 0 && errno == ENOENT, path, "exists");
}

// The owner rule is applied by the capture and the exact mode here. max is the size limit in bytes
// passed to the capture.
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
  // The row the program pins the lock file with: root's (group too),
  // private, single-link, empty, on the store's device. A lock file the
  // program would refuse gives no pins.
  FileExpectation lock_row;
  lock_row.type = FileType::Regular;
  lock_row.links = 1;
  lock_row.owner = FileOwner{0, 0};
  lock_row.mode = 0600;
  lock_row.size = 0;
  lock_row.device = static_cast<uint64_t>(root.st_dev);
  const FileCheck lock_check = check_file(lock_fd.get(), lock_row);
  require_fact(lock_check.matches(), lock, "is not the store's empty private lock file");
  pins.lease_inode = static_cast<uint64_t>(lock_check.seen.st_ino);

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
