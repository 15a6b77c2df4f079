#include "device_status.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <rapidjson/document.h>

#include "base/device_paths.h"
#include "finish/finish_journal.h"
#include "finish/read_bounds.h"
#include "fs/dir_entries.h"
#include "fs/open_anchored.h"
#include "fs/remove_held.h"
#include "fs/stable_read.h"
#include "manifest/canonical_manifest.h"
#include "store/transaction_record.h"

namespace quarry781::status {
namespace {

// The journal is at most this long (the journal writer's own bound).
constexpr uint32_t kDocumentReadMax = 32768;
// A held object is digested up to the backup's bound.
constexpr uint32_t kHeldDigestMax = 8u << 20;
// Never follow a link; never block on a FIFO put in a file's place.
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

const char* const kDocumentFlags[] = {"intent_durable",           "existing_store_lease_verified",
                                      "mark_completed_attempted", "mark_completed_committed",
                                      "cleanup_attempted",        "backup_removed",
                                      "record_removed",           "active_directory_removed",
                                      "stage_remove_attempted",   "stage_removed",
                                      "postproof_complete"};

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string type_of(mode_t mode) {
  if (S_ISREG(mode)) return "file";
  if (S_ISDIR(mode)) return "directory";
  if (S_ISLNK(mode)) return "symbolic link";
  return "other";
}

bool is_denial(int error) {
  return error == EACCES || error == EPERM;
}

// Whether looking at or opening path is refused to this process: the fact
// behind it is then unreadable, not absent.
bool denied(const char* path) {
  struct stat st;
  if (::lstat(path, &st) != 0) return is_denial(errno);
  const UniqueFd fd(::open(path, kReadFlags));
  return !fd.valid() && is_denial(errno);
}

void note_unreadable(DeviceStatus& status, const std::string& what) {
  status.unreadable.push_back(what + ": permission denied");
}

// The names of an open directory, sorted; false when it cannot be listed.
bool names_in(int dir_fd, std::vector<std::string>& names) {
  DirEntries listing = DirEntries::listing_of(dir_fd);
  if (!listing.valid()) return false;
  std::string name;
  while (listing.next_name(name)) {
    if (name != "." && name != "..") names.push_back(name);
  }
  if (errno != 0) return false;
  std::sort(names.begin(), names.end());
  return true;
}

// The whole content of a regular file of dir_fd, read through one
// read-only descriptor; false when it is not one or cannot be read.
bool read_regular(int dir_fd, const std::string& name, uint32_t max, std::string& text,
                  struct stat& st) {
  const UniqueFd fd(::openat(dir_fd, name.c_str(), kReadFlags));
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  try {
    text = read_whole_file(fd.get(), max);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

RunDocument read_document(int dir_fd, const char* name, DeviceStatus& status) {
  RunDocument document;
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (is_denial(errno)) note_unreadable(status, name);
    return document;
  }
  std::string text;
  if (!read_regular(dir_fd, name, kDocumentReadMax, text, st)) {
    const UniqueFd probe(::openat(dir_fd, name, kReadFlags));
    if (!probe.valid() && is_denial(errno)) note_unreadable(status, name);
    document.present = true;
    document.problem = "not a readable regular file";
    return document;
  }
  document = parse_run_document(text);
  document.present = true;
  document.links = static_cast<uint64_t>(st.st_nlink);
  return document;
}

// What a held file is, judged by its content: the stage file's bytes, a
// transaction record, or the bytes the record names as its backup.
void identify_held(int dir_fd, Leftover& leftover, const StoreView& store) {
  const UniqueFd fd(::openat(dir_fd, leftover.name.c_str(), kReadFlags));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // A removal empties the proven file under its holding name before it
  // removes that name: a stop in between leaves it so.
  if (st.st_size == 0) {
    leftover.looks_like = "emptied file";
    return;
  }
  try {
    if (st.st_size <= static_cast<off_t>(kRecordReadMax)) {
      const std::string text = read_whole_file(fd.get(), kRecordReadMax);
      TransactionRecord record;
      if (text == kStageContent) {
        leftover.looks_like = "stage";
      } else if (parse_record(text, record)) {
        leftover.looks_like = "record";
        leftover.record_phase = record.phase;
      }
    }
    if (leftover.looks_like.empty() && !store.backup_sha256.empty() &&
        sha256_of_whole_file(fd.get(), kHeldDigestMax) == store.backup_sha256) {
      leftover.looks_like = "backup";
    }
  } catch (const std::exception&) {
    // Unreadable or too large: it stays unknown.
  }
}

void read_finish_directory(DeviceStatus& status) {
  UniqueFd dir;
  try {
    dir = open_anchored(kFinishDirectory, true, 0);
  } catch (const std::exception& e) {
    status.finish_directory_problem = e.what();
    if (denied(kFinishDirectory)) note_unreadable(status, kFinishDirectory);
    return;
  }
  std::vector<std::string> names;
  if (!names_in(dir.get(), names)) {
    status.finish_directory_problem = "the finish directory cannot be listed";
    if (is_denial(errno)) note_unreadable(status, kFinishDirectory);
    return;
  }
  status.finish_directory_usable = true;
  status.intent = read_document(dir.get(), kIntentName, status);
  status.journal = read_document(dir.get(), kJournalName, status);
  const std::string journal_temporary = std::string(".") + kJournalName + ".";
  const std::string intent_temporary = std::string(".") + kIntentName + ".";
  for (const std::string& name : names) {
    Leftover leftover;
    if (starts_with(name, kHoldingNamePrefix)) {
      leftover.kind = Leftover::Kind::Holding;
    } else if (starts_with(name, journal_temporary)) {
      leftover.kind = Leftover::Kind::JournalTemporary;
    } else if (starts_with(name, intent_temporary)) {
      leftover.kind = Leftover::Kind::IntentTemporary;
    } else {
      continue;
    }
    leftover.name = name;
    struct stat st;
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      leftover.type = type_of(st.st_mode);
      leftover.inode = static_cast<uint64_t>(st.st_ino);
      leftover.bytes = static_cast<uint64_t>(st.st_size);
      leftover.links = static_cast<uint64_t>(st.st_nlink);
    }
    if (leftover.kind == Leftover::Kind::Holding) identify_held(dir.get(), leftover, status.store);
    status.leftovers.push_back(leftover);
  }
}

void read_store(DeviceStatus& status) {
  StoreView& store = status.store;
  UniqueFd root;
  try {
    root = open_anchored(kStoreRootPath, true, 0);
  } catch (const std::exception&) {
    if (denied(kStoreRootPath)) note_unreadable(status, kStoreRootPath);
    return;
  }
  store.root_present = true;
  struct stat st;
  // The lease file is looked at, never opened: an open of it is no lock,
  // but nothing here needs more than its presence.
  store.lease_file_present = ::fstatat(root.get(), kLockName, &st, AT_SYMLINK_NOFOLLOW) == 0;
  const UniqueFd active(::openat(root.get(), kActiveName, O_RDONLY | O_DIRECTORY | kReadFlags));
  if (!active.valid()) {
    if (is_denial(errno)) note_unreadable(status, kActivePath);
    // A link or a file put in its place is there, but not the directory.
    store.active_present = errno != ENOENT;
    return;
  }
  store.active_present = true;
  store.active_openable = true;
  names_in(active.get(), store.leaves);
  std::string text;
  TransactionRecord record;
  if (read_record(active.get(), text) && parse_record(text, record)) {
    store.record_valid = true;
    store.record_phase = record.phase;
    store.backup_sha256 = record.backup_sha256;
  }
  // The backup is looked at, never opened: a finish run holds a lease on
  // it while it removes it, and an open would break that lease.
  if (::fstatat(active.get(), kBackupName, &st, AT_SYMLINK_NOFOLLOW) == 0)
    store.backup_bytes = static_cast<uint64_t>(st.st_size);
}

void read_stage(DeviceStatus& status) {
  StageView& stage = status.stage;
  struct stat st;
  if (::lstat(kStagePath, &st) != 0) {
    if (is_denial(errno)) note_unreadable(status, kStagePath);
    return;
  }
  stage.present = true;
  stage.inode = static_cast<uint64_t>(st.st_ino);
  try {
    const UniqueFd fd = open_anchored(kStagePath, false, O_RDONLY);
    if (::fstat(fd.get(), &st) != 0) return;
    stage.exact = S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == 0 && st.st_gid == 0 &&
                  (st.st_mode & 07777) == 0600 &&
                  read_whole_file(fd.get(), kStageReadMax) == kStageContent;
  } catch (const std::exception&) {
    stage.exact = false;
    if (denied(kStagePath)) note_unreadable(status, kStagePath);
  }
}

}  // namespace

RunDocument parse_run_document(const std::string& text) {
  RunDocument document;
  document.present = true;
  rapidjson::Document json;
  json.Parse(text.data(), text.size());
  const bool one_line = !text.empty() && text.find('\n') == text.size() - 1;
  if (!one_line || json.HasParseError() || !json.IsObject()) {
    document.problem = "not one complete result document";
    return document;
  }
  const auto text_member = [&](const char* key, std::string& out) {
    const auto found = json.FindMember(key);
    if (found == json.MemberEnd() || !found->value.IsString()) return false;
    out.assign(found->value.GetString(), found->value.GetStringLength());
    return true;
  };
  const auto code = json.FindMember("exit_code");
  if (!text_member("phase", document.phase) || !text_member("error", document.error) ||
      code == json.MemberEnd() || !code->value.IsInt()) {
    document.problem = "not one complete result document";
    return document;
  }
  document.exit_code = code->value.GetInt();
  for (const char* flag : kDocumentFlags) {
    const auto found = json.FindMember(flag);
    if (found != json.MemberEnd() && found->value.IsBool() && found->value.GetBool())
      document.flags.push_back(flag);
  }
  document.readable = true;
  return document;
}

DeviceStatus read_device_status() {
  DeviceStatus status;
  // The store first: a held file is known as the backup by the digest the
  // record names.
  read_store(status);
  read_finish_directory(status);
  read_stage(status);
  return status;
}

}  // namespace quarry781::status
