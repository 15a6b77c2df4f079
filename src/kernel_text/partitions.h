// "/proc/partitions": the kernel's list of block devices. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarry781 {

// One line of /proc/partitions.
struct PartitionLine {
  uint32_t major = 0;
  uint32_t minor = 0;
  std::string name;
};

// Parses /proc/partitions strictly: its header line, an empty line, then
// one line per block device of four fields (major, minor, size in 1 KiB
// blocks, name). Throws "recovery_partitions_invalid".
std::vector<PartitionLine> parse_partitions(const std::string& text);

}  // namespace quarry781
