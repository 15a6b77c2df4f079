// The agent's transaction record "active/record": six lines, each ended by
// one line feed: "ota-backup-v1", the transaction id (32 lowercase hex), the
// executable path, the backup digest, the forward executable digest (64
// lowercase hex each) and the phase.
#pragma once

#include <string>

namespace quarry781 {

enum class OtaPhase {
  Prepared,
  BackupReady,
  ForwardCommitted,
  HandoffRequested,
  RecoveryRequired,
  RolledBack,
  Aborted,
  Completed,
};

// The stored name of a phase ("handoff_requested").
const char* ota_phase_name(OtaPhase phase);
// True only for one of the eight names exactly.
bool is_valid_ota_phase(const std::string& name);
// True for "rolled_back", "aborted" and "completed", after which the
// transaction's files may be removed.
bool is_terminal_ota_phase(const std::string& name);

inline constexpr const char kRecordMagic[] = "ota-backup-v1";

struct TransactionRecord {
  std::string transaction_id;
  std::string executable_path;
  std::string backup_sha256;
  std::string executable_sha256;
  std::string phase;
};

// Reads "record" of the active directory: a regular file of the effective
// uid, mode exactly 0600, one link, 1..4096 bytes. False (with errno as the
// failing call left it, ENOENT for a missing record) otherwise.
bool read_record(int active_dir_fd, std::string& out);

// Validates the six lines; on true the record holds the five fields, on
// false it is untouched. The last line feed is optional; an empty seventh
// line, CR LF line ends or uppercase hex make the record invalid.
bool parse_record(const std::string& text, TransactionRecord& record);

// 2..1024 bytes, absolute, no CR or LF, no empty, "." or ".." component, no
// trailing "/".
bool is_canonical_executable_path(const std::string& path);

// The record text of the five fields, written as given (not validated).
std::string serialize_record(const std::string& transaction_id, const std::string& executable_path,
                             const std::string& backup_sha256, const std::string& executable_sha256,
                             const std::string& phase);

}  // namespace quarry781
