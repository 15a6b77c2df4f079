/*
 * Reads, checks and writes the text form of the transaction record, with one phase table behind
 * all the phase lookups. read_record judges only the file's metadata and returns its raw bytes;
 * parse_record then decides whether they form a record. serialize_record writes the layout
 * parse_record accepts but validates nothing, so a bad field shows up only when the text is parsed
 * again.
 */
#include "store/transaction_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "fs/read_to_end.h"
#include "fs/unique_fd.h"
#include "kernel_text/hex.h"

namespace quarry781 {
namespace {

struct PhaseName {
  OtaPhase phase;
  const char* name;
  bool terminal;
};

// The size must equal the number of rows: a spare row would hold a null name, which the string
// comparisons below must not be given. A phase without a row gets an empty name and is refused by
// parse_record.
constexpr std::array<PhaseName, 8> kPhases = {{
    {OtaPhase::Prepared, "prepared", false},
    {OtaPhase::BackupReady, "backup_ready", false},
    {OtaPhase::ForwardCommitted, "forward_committed", false},
    {OtaPhase::HandoffRequested, "handoff_requested", false},
    {OtaPhase::RecoveryRequired, "recovery_required", false},
    {OtaPhase::RolledBack, "rolled_back", true},
    {OtaPhase::Aborted, "aborted", true},
    {OtaPhase::Completed, "completed", true},
}};

constexpr off_t kRecordMaxBytes = 4096;

// Reads lines the way a stream line reader does: a line is the bytes up to
// the next line feed, which is consumed; a read fails only when nothing at
// all is left.
class LineReader {
 public:
  explicit LineReader(const std::string& text) : text_(text) {}
  bool next(std::string& line) {
    // For "a\n" the first call gives "a" and moves pos_ to 2, the size, so the second fails.
    // "a\n\n" still gives one empty line.
    if (pos_ >= text_.size()) return false;
    const size_t end = text_.find('\n', pos_);
    if (end == std::string::npos) {
      line = text_.substr(pos_);
      pos_ = text_.size();
    } else {
      line = text_.substr(pos_, end - pos_);
      pos_ = end + 1;
    }
    return true;
  }

 private:
  // Held by reference, so the text must outlive the reader.
  const std::string& text_;
  size_t pos_ = 0;
};

// Succeeds only when all size bytes arrived; a file that shrank after its fstat ends early and
// fails.
bool read_fully(int fd, std::string& out, size_t size) {
  out.assign(size, '\0');
  return fill_up_to(fd, out.data(), size).stop == ReadStop::Cap;
}

}  // namespace

const char* ota_phase_name(OtaPhase phase) {
  for (const PhaseName& p : kPhases) {
    if (p.phase == phase) return p.name;
  }
  return "";
}

bool is_valid_ota_phase(const std::string& name) {
  for (const PhaseName& p : kPhases) {
    if (name == p.name) return true;
  }
  return false;
}

bool is_terminal_ota_phase(const std::string& name) {
  for (const PhaseName& p : kPhases) {
    if (name == p.name) return p.terminal;
  }
  // An unknown name counts as not terminal, so cleanup is refused for it.
  return false;
}

bool read_record(int active_dir_fd, std::string& out) {
  // O_NONBLOCK keeps the open from waiting on a FIFO of this name, whose type can be tested only
  // afterwards; O_NOFOLLOW refuses a symlink.
  const UniqueFd fd(
      ::openat(active_dir_fd, "record", O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return false;
  // The agent writes the record 0600 with one name; anything else is not the
  // agent's record and is not read.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600 ||
      st.st_nlink != 1 || st.st_size < 1 || st.st_size > kRecordMaxBytes) {
    return false;
  }
  std::string content;
  if (!read_fully(fd.get(), content, static_cast<size_t>(st.st_size))) return false;
  out = std::move(content);
  return true;
}

bool parse_record(const std::string& text, TransactionRecord& record) {
  LineReader reader(text);
  std::string magic;
  TransactionRecord parsed;
  std::string extra;
  // The chain stops at the first bad line, and its last term demands that nothing follows the
  // phase.
  const bool ok =
      reader.next(magic) && magic == kRecordMagic && reader.next(parsed.transaction_id) &&
      is_lower_hex(parsed.transaction_id, 32) && reader.next(parsed.executable_path) &&
      is_canonical_executable_path(parsed.executable_path) && reader.next(parsed.backup_sha256) &&
      is_lower_hex(parsed.backup_sha256, 64) && reader.next(parsed.executable_sha256) &&
      is_lower_hex(parsed.executable_sha256, 64) && reader.next(parsed.phase) &&
      is_valid_ota_phase(parsed.phase) && !reader.next(extra);
  if (!ok) return false;
  record = std::move(parsed);
  return true;
}

bool is_canonical_executable_path(const std::string& path) {
  if (path.size() < 2 || path.size() > 1024) return false;
  if (path.front() != '/') return false;
  if (path.find_first_of("\r\n") != std::string::npos) return false;
  size_t start = 1;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string component =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // "/a//b" gives "a", then an empty component, and is refused. For "/a/" start reaches the
    // size, where substr gives an empty string, so a trailing slash fails too.
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

std::string serialize_record(const std::string& transaction_id, const std::string& executable_path,
                             const std::string& backup_sha256, const std::string& executable_sha256,
                             const std::string& phase) {
  std::string text = kRecordMagic;
  // The order must stay that of the reads in parse_record. Each line feed ends the line before it,
  // and the one after the loop ends the phase.
  for (const std::string* field :
       {&transaction_id, &executable_path, &backup_sha256, &executable_sha256, &phase}) {
    text += '\n';
    text += *field;
  }
  text += '\n';
  return text;
}

}  // namespace quarry781
