/*
 * Turns kernel text into numbers and words, and builds the key that names a file in a lock
 * listing. parse_maps_line cuts a line with leading_words, then reads its fields through
 * parse_hex_part and parse_decimal. The parsers write their output only on success, so a refused
 * text leaves the caller's value as it was.
 */
#include "store/proc_text.h"

#include <sys/sysmacros.h>

#include <cstdio>

namespace quarry781 {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int lower_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool parse_hex_part(const std::string& text, uint32_t& out) {
  // Eight digits fill 32 bits exactly, so the shift below never loses a bit. "103" runs through 1
  // and 16 to 259.
  if (text.size() < 2 || text.size() > 8) return false;
  uint32_t value = 0;
  for (const char c : text) {
    const int digit = lower_hex_value(c);
    if (digit < 0) return false;
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  out = value;
  return true;
}

}  // namespace

std::vector<std::string> leading_words(const std::string& line, size_t count) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (words.size() < count) {
    while (pos < line.size() && is_space(line[pos]))
      ++pos;
    if (pos == line.size()) break;
    const size_t start = pos;
    while (pos < line.size() && !is_space(line[pos]))
      ++pos;
    words.push_back(line.substr(start, pos - start));
  }
  return words;
}

bool parse_decimal(const std::string& text, uint64_t& out) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so value never wraps. At 1844674407370955161 a last digit of 5
    // still fits, giving UINT64_MAX, while 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

bool parse_maps_line(const std::string& line, MapsLine& out) {
  const std::vector<std::string> words = leading_words(line, 5);
  if (words.size() != 5) return false;
  const std::string& device = words[3];
  const size_t colon = device.find(':');
  MapsLine parsed;
  // The npos test must come first: npos + 1 wraps to 0, and the whole field would be read as the
  // minor.
  if (colon == std::string::npos || !parse_hex_part(device.substr(0, colon), parsed.device_major) ||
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

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    // Text after the last line feed still counts as a line; "a\n\nb" gives "a", "" and "b".
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

}  // namespace quarry781
