// Rows of the compiled-in pin tables: files and processes whose identity the
// finish operation must find exactly as pinned.
#pragma once

#include <cstdint>
#include <string>

namespace quarry781 {

// A system file whose content digest is pinned.
struct BaselineAnchor {
  std::string path;
  std::string sha256;
};

// A file another party left on the data partition; it must stay bit for bit
// and inode for inode unchanged. Its device is the data partition.
struct ProtectedForeignFile {
  std::string path;
  uint64_t size = 0;
  uint64_t ino = 0;
  uint64_t mode = 0;
  std::string sha256;
};

// A full file identity of the owner-recovery pin table.
struct PinnedFile {
  std::string path;
  uint64_t size = 0;
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint64_t uid = 0;
  uint64_t gid = 0;
  uint64_t mode = 0;
  std::string sha256;
};

// The expected identity of one running process and its executable image.
struct ProcessPin {
  int32_t pid = 0;
  uint64_t start_ticks = 0;
  uint64_t exe_dev = 0;
  uint64_t exe_ino = 0;
  uint64_t exe_size = 0;
  uint16_t exe_mode = 0;
  std::string exe_sha256;
};

}  // namespace quarry781
