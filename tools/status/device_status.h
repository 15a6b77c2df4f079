// What a device shows of a finish run, read without changing anything: the
// finish directory (intent, journal, leftovers), the transaction store and
// the stage file. Everything is opened read-only and without following a
// link; no lock is taken and nothing is created.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarry781::status {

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
  // What a held file's content shows it to be: "stage", "record", "backup"
  // or "" (unknown, or not a file).
  std::string looks_like;
  std::string record_phase;  // when it looks like a record
};

struct StoreView {
  bool root_present = false;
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
  bool exact = false;  // root's 0600 single-link file holding "new_agent_started\n"
  uint64_t inode = 0;
};

struct DeviceStatus {
  // Every fact that could not be read for lack of permission, as "<what>:
  // <reason>": such a fact is not taken for absent.
  std::vector<std::string> unreadable;
  bool finish_directory_usable = false;
  std::string finish_directory_problem;
  RunDocument intent;
  RunDocument journal;
  std::vector<Leftover> leftovers;  // sorted by name
  StoreView store;
  StageView stage;
};

// Reads the device this process runs on.
DeviceStatus read_device_status();

// Reads one document's text (parsing only; for the tests on literal text).
RunDocument parse_run_document(const std::string& text);

}  // namespace quarry781::status
