#include "kernel_text/proc_text.h"

#include <sys/sysmacros.h>

#include <cstdio>
#include <utility>

#include "kernel_text/decimal.h"
#include "kernel_text/hex.h"
#include "kernel_text/text_tokens.h"

namespace quarry781 {
namespace {

// A number of min_digits to max_digits lowercase hex digits.
bool parse_hex(const std::string& text, size_t min_digits, size_t max_digits, uint64_t& out) {
  if (text.size() < min_digits || text.size() > max_digits) return false;
  uint64_t value = 0;
  for (const char c : text) {
    const int digit = lower_hex_digit(c);
    if (digit < 0) return false;
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  out = value;
  return true;
}

// A device number part as maps writes it: at least two digits, 32 bits.
bool parse_hex_part(const std::string& text, uint32_t& out) {
  uint64_t value = 0;
  if (!parse_hex(text, 2, 8, value)) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

bool parse_range(const std::string& range, MapsLine& parsed) {
  const size_t dash = range.find('-');
  return dash != std::string::npos && parse_hex(range.substr(0, dash), 1, 16, parsed.start) &&
         parse_hex(range.substr(dash + 1), 1, 16, parsed.end);
}

bool parse_permissions(const std::string& perms, MapsLine& parsed) {
  if (perms.size() != 4 || (perms[0] != 'r' && perms[0] != '-') ||
      (perms[1] != 'w' && perms[1] != '-') || (perms[2] != 'x' && perms[2] != '-') ||
      (perms[3] != 's' && perms[3] != 'p'))
    return false;
  parsed.shared_writable = perms[1] == 'w' && perms[3] == 's';
  return true;
}

}  // namespace

bool parse_maps_line(const std::string& line, MapsLine& out) {
  const std::vector<std::string> words = leading_tokens(line, 5);
  if (words.size() != 5) return false;
  const std::string& device = words[3];
  const size_t colon = device.find(':');
  MapsLine parsed;
  if (!parse_range(words[0], parsed) || !parse_permissions(words[1], parsed) ||
      colon == std::string::npos || !parse_hex_part(device.substr(0, colon), parsed.device_major) ||
      !parse_hex_part(device.substr(colon + 1), parsed.device_minor) ||
      !parse_decimal(words[4], parsed.inode)) {
    return false;
  }
  out = parsed;
  return true;
}

std::string lock_key(uint64_t device, uint64_t inode) {
  char key[96];
  std::snprintf(key, sizeof key, "%02x:%02x:%llu", static_cast<unsigned>(major(device)),
                static_cast<unsigned>(minor(device)), static_cast<unsigned long long>(inode));
  return key;
}

namespace {

struct LockCount {
  int own = 0;    // exclusive FLOCKs held by the pid
  int other = 0;  // every other lock or lease held on the file
};

LockCount count_locks_on(const std::string& locks, const std::string& key, const std::string& pid) {
  LockCount count;
  for (const std::string& line : split_pieces(locks, '\n')) {
    const std::vector<std::string> w = leading_tokens(line, 6);
    // In "1: FLOCK ADVISORY WRITE 12 fd:00:34 0 EOF", w[4] is the pid "12" and w[5] the key
    // "fd:00:34".
    if (w.size() != 6 || w[1] == "->" || w[5] != key) continue;
    if (w[1] == "FLOCK" && w[3] == "WRITE" && w[4] == pid) {
      ++count.own;
    } else {
      ++count.other;
    }
  }
  return count;
}

}  // namespace

bool own_flock_is_the_only_lock(const std::string& locks, const std::string& key,
                                const std::string& pid) {
  const LockCount count = count_locks_on(locks, key, pid);
  return count.own == 1 && count.other == 0;
}

bool no_lock_on(const std::string& locks, const std::string& key) {
  // A token holds at least one character, so the empty pid matches none and each held lock counts
  // as other.
  const LockCount count = count_locks_on(locks, key, "");
  return count.own == 0 && count.other == 0;
}

bool parse_fdinfo_flags(const std::string& fdinfo, uint32_t& flags) {
  std::string digits;
  if (!labelled_line(fdinfo, "flags:\t", digits) || digits.empty() || digits.size() > 12)
    return false;
  uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '7') return false;
    value = value * 8 + static_cast<uint64_t>(c - '0');
  }
  if (value > 0xffffffffu) return false;
  flags = static_cast<uint32_t>(value);
  return true;
}

namespace {

// A field "<label><lowercase hex>" of a mark line: at most 16 digits.
bool hex_field(const std::string& field, const char* label, uint64_t& value) {
  const std::string prefix = label;
  if (field.compare(0, prefix.size(), prefix) != 0 || field.size() == prefix.size() ||
      field.size() - prefix.size() > 16)
    return false;
  uint64_t parsed = 0;
  for (size_t i = prefix.size(); i < field.size(); ++i) {
    const char c = field[i];
    const bool digit = c >= '0' && c <= '9';
    if (!digit && !(c >= 'a' && c <= 'f')) return false;
    parsed = parsed * 16 + static_cast<uint64_t>(digit ? c - '0' : c - 'a' + 10);
  }
  value = parsed;
  return true;
}

bool mark_of(const std::vector<std::string>& fields, FanotifyMark& mark) {
  uint64_t value = 0;
  if (fields.size() >= 3 && hex_field(fields[1], "ino:", value)) {
    mark.kind = FanotifyMark::Kind::Inode;
    if (!hex_field(fields[2], "sdev:", value) || value > 0xffffffffu) return false;
    mark.sdev = static_cast<uint32_t>(value);
    return true;
  }
  if (fields.size() >= 2 && hex_field(fields[1], "mnt_id:", value)) {
    mark.kind = FanotifyMark::Kind::Mount;
    mark.mount_id = value;
    return true;
  }
  if (fields.size() >= 2 && hex_field(fields[1], "sdev:", value) && value <= 0xffffffffu) {
    mark.kind = FanotifyMark::Kind::FileSystem;
    mark.sdev = static_cast<uint32_t>(value);
    return true;
  }
  return false;
}

}  // namespace

bool parse_fanotify_marks(const std::string& fdinfo, std::vector<FanotifyMark>& marks) {
  std::vector<FanotifyMark> found;
  for (const std::string& line : split_pieces(fdinfo, '\n')) {
    if (line.compare(0, 9, "fanotify ") != 0 || line.compare(0, 15, "fanotify flags:") == 0)
      continue;
    const std::vector<std::string> fields = split_pieces(line, ' ');
    FanotifyMark mark;
    if (!mark_of(fields, mark)) return false;
    found.push_back(mark);
  }
  marks = std::move(found);
  return true;
}

}  // namespace quarry781
