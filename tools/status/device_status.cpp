#include "device_status.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include <rapidjson/document.h>

#include "base/device_paths.h"
#include "finish/finish_journal.h"
#include "finish/read_bounds.h"
#include "fs/dir_entries.h"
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
// Directories are searched through O_PATH descriptors and opened for
// reading only where they are listed (DirEntries opens its own).
constexpr int kSearchFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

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

std::string name_of(const std::string& device_path) {
  return device_path.substr(device_path.rfind('/') + 1);
}

// What a look at one name showed. Only ENOENT is absence: any other
// failure (a denied search, an I/O error) leaves the fact unread.
enum class Seen { Absent, Present, Unread };

// The facts of one reading: where /data is read from, and every fact that
// could not be read, each with the reason the failing call gave.
class Reader {
 public:
  Reader(const DataRoot& root, DeviceStatus& status) : root_(root), status_(status) {}

  int data() const { return root_.fd.get(); }
  bool copy() const { return root_.copy; }

  void unread(const std::string& device_path, const std::string& reason) {
    status_.unreadable.push_back({device_path, root_.read_path(device_path), reason});
  }

  // lstat of device_path's last name in dir_fd, its parent's descriptor.
  Seen look(int dir_fd, const std::string& device_path, struct stat& st) {
    if (::fstatat(dir_fd, name_of(device_path).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      return Seen::Present;
    if (errno == ENOENT) return Seen::Absent;
    unread(device_path, reason_of(errno));
    return Seen::Unread;
  }

  // The directory at device_path in dir_fd, for searching. Invalid when it
  // is absent, unread, or present but no directory (seen and st say which).
  UniqueFd search_directory(int dir_fd, const std::string& device_path, Seen& seen,
                            struct stat& st) {
    seen = look(dir_fd, device_path, st);
    if (seen != Seen::Present || !S_ISDIR(st.st_mode)) return UniqueFd();
    UniqueFd dir(::openat(dir_fd, name_of(device_path).c_str(), kSearchFlags));
    if (!dir.valid()) {
      // Looked at as a directory a moment ago: whatever the open says now
      // (even ENOENT), nothing is told from it.
      unread(device_path, reason_of(errno));
      seen = Seen::Unread;
    }
    return dir;
  }

  // The file at device_path in dir_fd, opened for reading; invalid (and
  // unread) when it cannot be.
  UniqueFd open_file(int dir_fd, const std::string& device_path) {
    UniqueFd fd(::openat(dir_fd, name_of(device_path).c_str(), kReadFlags));
    if (!fd.valid()) unread(device_path, reason_of(errno));
    return fd;
  }

  // The names in the directory dir_fd stands for, sorted; false (and
  // unread) when it cannot be listed.
  bool list(int dir_fd, const std::string& device_path, std::vector<std::string>& names) {
    DirEntries listing = DirEntries::listing_of(dir_fd);
    if (!listing.valid()) {
      unread(device_path, reason_of(errno));
      return false;
    }
    std::string name;
    while (listing.next_name(name)) {
      if (name != "." && name != "..") names.push_back(name);
    }
    if (errno != 0) {
      unread(device_path, reason_of(errno));
      return false;
    }
    std::sort(names.begin(), names.end());
    return true;
  }

  // The whole content of the regular file open at fd, up to max bytes;
  // false (and unread) when it cannot be read whole.
  bool read_content(int fd, const std::string& device_path, uint32_t max, std::string& text) {
    try {
      text = read_whole_file(fd, max);
      return true;
    } catch (const std::exception& e) {
      // The reader's token: an early end, or a file that changed while read.
      unread(device_path, e.what());
      return false;
    }
  }

 private:
  const DataRoot& root_;
  DeviceStatus& status_;
};

std::string in(const char* directory, const std::string& name) {
  return std::string(directory) + "/" + name;
}

RunDocument read_document(Reader& reader, int dir_fd, const char* name) {
  RunDocument document;
  const std::string path = in(kFinishDirectory, name);
  struct stat st;
  if (reader.look(dir_fd, path, st) != Seen::Present) return document;
  document.present = true;
  document.links = static_cast<uint64_t>(st.st_nlink);
  if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kDocumentReadMax)) {
    document.problem = "not a regular file of at most 32768 bytes";
    return document;
  }
  const UniqueFd fd = reader.open_file(dir_fd, path);
  std::string text;
  if (!fd.valid() || !reader.read_content(fd.get(), path, kDocumentReadMax, text)) return document;
  document = parse_run_document(text);
  document.links = static_cast<uint64_t>(st.st_nlink);
  return document;
}

// What a held file is, judged by its content: the stage file's bytes, a
// transaction record, or the bytes the record names as its backup.
void identify_held(Reader& reader, int dir_fd, Leftover& leftover, const StoreView& store) {
  if (leftover.type != "file") return;
  // A removal empties the proven file under its holding name before it
  // removes that name: a stop in between leaves it so.
  if (leftover.bytes == 0) {
    leftover.looks_like = "emptied file";
    return;
  }
  const std::string path = in(kFinishDirectory, leftover.name);
  const UniqueFd fd = reader.open_file(dir_fd, path);
  if (!fd.valid()) return;
  try {
    if (leftover.bytes <= kRecordReadMax) {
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
        leftover.bytes <= kHeldDigestMax &&
        sha256_of_whole_file(fd.get(), kHeldDigestMax) == store.backup_sha256) {
      leftover.looks_like = "backup";
    }
  } catch (const std::exception& e) {
    reader.unread(path, e.what());
  }
}

// The finish directory, reached through the workspace: a workspace or
// finish directory that is not a directory is told apart from one that is
// missing, and both from one that could not be looked at.
UniqueFd open_finish_directory(Reader& reader, DeviceStatus& status) {
  Seen seen;
  struct stat st;
  const UniqueFd workspace = reader.search_directory(reader.data(), kWorkspaceDirectory, seen, st);
  if (!workspace.valid()) {
    if (seen == Seen::Absent) {
      status.finish_directory_problem =
          std::string("the workspace ") + kWorkspaceDirectory + " is absent";
    } else if (seen == Seen::Present) {
      status.finish_directory_problem = std::string("the workspace ") + kWorkspaceDirectory +
                                        " is a " + type_of(st.st_mode) + ", not a directory";
    }
    return UniqueFd();
  }
  UniqueFd dir = reader.search_directory(workspace.get(), kFinishDirectory, seen, st);
  if (!dir.valid()) {
    status.finish_directory_absent = seen == Seen::Absent;
    if (seen == Seen::Absent) status.finish_directory_problem = "absent";
    if (seen == Seen::Present)
      status.finish_directory_problem = "a " + type_of(st.st_mode) + ", not a directory";
  }
  return dir;
}

void read_finish_directory(Reader& reader, DeviceStatus& status) {
  const UniqueFd dir = open_finish_directory(reader, status);
  std::vector<std::string> names;
  if (!dir.valid() || !reader.list(dir.get(), kFinishDirectory, names)) return;
  status.finish_directory_usable = true;
  status.intent = read_document(reader, dir.get(), kIntentName);
  status.journal = read_document(reader, dir.get(), kJournalName);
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
    // Listed a moment ago and gone now: a run is under way (the report is
    // read when none is); it is not reported.
    if (reader.look(dir.get(), in(kFinishDirectory, name), st) != Seen::Present) continue;
    leftover.type = type_of(st.st_mode);
    leftover.inode = static_cast<uint64_t>(st.st_ino);
    leftover.bytes = static_cast<uint64_t>(st.st_size);
    leftover.links = static_cast<uint64_t>(st.st_nlink);
    if (leftover.kind == Leftover::Kind::Holding)
      identify_held(reader, dir.get(), leftover, status.store);
    status.leftovers.push_back(leftover);
  }
}

// The record, as the agent writes it: on the device its rule (root's 0600
// single-link file); a copy is judged by its content alone.
void read_store_record(Reader& reader, int active_fd, StoreView& store) {
  struct stat st;
  if (reader.look(active_fd, kRecordPath, st) != Seen::Present) return;
  std::string text;
  if (reader.copy()) {
    if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kRecordReadMax)) return;
    const UniqueFd fd = reader.open_file(active_fd, kRecordPath);
    if (!fd.valid() || !reader.read_content(fd.get(), kRecordPath, kRecordReadMax, text)) return;
  } else if (!read_record(active_fd, text)) {
    // Not the agent's record, or not readable: an open tells which.
    reader.open_file(active_fd, kRecordPath);
    return;
  }
  TransactionRecord record;
  if (!parse_record(text, record)) return;
  store.record_valid = true;
  store.record_phase = record.phase;
  store.backup_sha256 = record.backup_sha256;
}

void read_store(Reader& reader, DeviceStatus& status) {
  StoreView& store = status.store;
  Seen seen;
  struct stat st;
  const UniqueFd root = reader.search_directory(reader.data(), kStoreRootPath, seen, st);
  store.root_present = seen == Seen::Present;
  if (!root.valid()) {
    if (seen == Seen::Present)
      store.root_problem = "a " + type_of(st.st_mode) + ", not a directory";
    return;
  }
  // The lease file is looked at, never opened: an open of it is no lock,
  // but nothing here needs more than its presence.
  store.lease_file_present = reader.look(root.get(), kLockPath, st) == Seen::Present;
  const UniqueFd active = reader.search_directory(root.get(), kActivePath, seen, st);
  // A link or a file put in its place is there, but not the directory.
  store.active_present = seen == Seen::Present;
  if (!active.valid()) return;
  store.active_openable = true;
  if (!reader.list(active.get(), kActivePath, store.leaves)) return;
  read_store_record(reader, active.get(), store);
  // The backup is looked at, never opened: a finish run holds a lease on
  // it while it removes it, and an open would break that lease.
  if (reader.look(active.get(), kBackupPath, st) == Seen::Present)
    store.backup_bytes = static_cast<uint64_t>(st.st_size);
}

void read_stage(Reader& reader, DeviceStatus& status) {
  StageView& stage = status.stage;
  struct stat st;
  if (reader.look(reader.data(), kStagePath, st) != Seen::Present) return;
  stage.present = true;
  stage.inode = static_cast<uint64_t>(st.st_ino);
  if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kStageReadMax)) return;
  const UniqueFd fd = reader.open_file(reader.data(), kStagePath);
  if (!fd.valid()) return;
  if (::fstat(fd.get(), &st) != 0) {
    reader.unread(kStagePath, reason_of(errno));
    return;
  }
  std::string text;
  if (!reader.read_content(fd.get(), kStagePath, kStageReadMax, text)) return;
  const bool as_pinned =
      st.st_nlink == 1 && st.st_uid == 0 && st.st_gid == 0 && (st.st_mode & 07777) == 0600;
  stage.exact = text == kStageContent && (reader.copy() || as_pinned);
}

}  // namespace

std::string reason_of(int error) {
  std::string text = ::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text + " (errno " + std::to_string(error) + ")";
}

std::string unreadable_text(const Unreadable& unreadable) {
  return unreadable.read_at + ": " + unreadable.reason;
}

bool DeviceStatus::unread(const std::string& device_path) const {
  for (const Unreadable& u : unreadable) {
    if (device_path == u.fact || starts_with(device_path, u.fact + "/")) return true;
  }
  return false;
}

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

DeviceStatus read_device_status(const DataRoot& root) {
  DeviceStatus status;
  status.data_root = root.path;
  status.from_copy = root.copy;
  Reader reader(root, status);
  // The store first: a held file is known as the backup by the digest the
  // record names.
  read_store(reader, status);
  read_finish_directory(reader, status);
  read_stage(reader, status);
  return status;
}

}  // namespace quarry781::status
