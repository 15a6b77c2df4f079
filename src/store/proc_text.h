// Strict readers of the kernel texts the store proofs compare: a line of a
// task's "maps" and a line of "/proc/locks". Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarry781 {

struct MapsLine {
  uint32_t device_major = 0;
  uint32_t device_minor = 0;
  uint64_t inode = 0;
};

// Reads the first five fields of a maps line (range, permissions, offset,
// device, inode). The kernel prints the device as "%02x:%02x", a minimum
// width: the major and minor are read as numbers (2 to 8 lowercase hex
// digits each), so a major of 259 ("103") compares right. The inode is
// unsigned decimal. False when any of that is missing or malformed.
bool parse_maps_line(const std::string& line, MapsLine& out);

// Up to count whitespace-separated words from the start of the line, as
// formatted extraction gives them.
std::vector<std::string> leading_words(const std::string& line, size_t count);

// The device and inode as "/proc/locks" writes them: "%02x:%02x:%llu".
std::string lock_key(uint64_t device, uint64_t inode);

// Digits only, no sign, within range; for /proc entry names.
bool parse_decimal(const std::string& text, uint64_t& out);

// Splits at line feeds as a stream line reader does: no empty last line
// after a final line feed.
std::vector<std::string> split_lines(const std::string& text);

}  // namespace quarry781
