// What a device shows of a finish run, read without changing anything: the
// finish directory (intent, journal, leftovers), the transaction store and
// the stage file. Everything is opened read-only and without following a
// link; no lock is taken and nothing is created.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data_root.h"

namespace quarry781::status {

// A fact that could not be read: it is not taken for absent.
struct Unreadable {
  std::string fact;     // the device path it is about ("/data/...")
  std::string read_at;  // the path read: the device path, or the copy's
  std::string reason;   // the system's text and errno ("permission denied (errno 13)")
};

// "PATH: reason", PATH as read.
std::string unreadable_text(const Unreadable& unreadable);

// The reason of a failed call, as Unreadable::reason holds it: the
// system's text for the error, lowercase, then "(errno N)".
std::string reason_of(int error);

// The intent or the journal: one result document on one line.
struct RunDocument {
  bool present = false;
  bool readable = false;  // a regular file holding one complete document
  std::string problem;    // why it is not readable
  uint64_t links = 0;
  std::string phase;
  std::string error;
  int64_t exit_code = -1;
  std::vector<std::string> flags;  // the members that are true, in document order
};

// An entry of the finish directory that a run leaves only when it is cut
// short.
struct Leftover {
  enum class Kind { Holding, JournalTemporary, IntentTemporary };
  Kind kind = Kind::Holding;
  std::string name;
  std::string type;  // "file", "directory", "symbolic link", "other"
  uint64_t inode = 0;
  uint64_t bytes = 0;
  uint64_t links = 0;
  // What a held file's content shows it to be: "stage", "record", "backup",
  // "emptied file" or "" (unknown, or not a file).
  std::string looks_like;
  std::string record_phase;  // when it looks like a record
};

struct StoreView {
  bool root_present = false;
  std::string root_problem;  // present, but not a directory
  bool lease_file_present = false;
  bool active_present = false;
  bool active_openable = false;     // a directory, opened without following a link
  std::vector<std::string> leaves;  // names in active, sorted
  bool record_valid = false;        // active/record read and parsed
  std::string record_phase;
  std::string backup_sha256;  // the record's backup digest
  uint64_t backup_bytes = 0;  // active/agent.backup, when present
};

struct StageView {
  bool present = false;
  // Holds "new_agent_started\n"; on the device also root's 0600 file with
  // one link (a copy keeps owners, modes and links only as it was made).
  bool exact = false;
  uint64_t inode = 0;
};

struct DeviceStatus {
  std::string data_root = "/data";  // where /data was read: itself or a copy
  bool from_copy = false;
  // Every fact that could not be read, with the system's reason.
  std::vector<Unreadable> unreadable;
  bool finish_directory_usable = false;
  // Only the finish directory's own name is missing: the workspace is there.
  bool finish_directory_absent = false;
  std::string finish_directory_problem;
  RunDocument intent;
  RunDocument journal;
  std::vector<Leftover> leftovers;  // sorted by name
  StoreView store;
  StageView stage;

  // Whether the fact at device_path was left unread: it, or a directory
  // above it, could not be read.
  bool unread(const std::string& device_path) const;
};

// Reads the device's /data, or a copy of it, through root.
DeviceStatus read_device_status(const DataRoot& root);

// Reads one document's text (parsing only; for the tests on literal text).
RunDocument parse_run_document(const std::string& text);

}  // namespace quarry781::status
