// A file's identity as seen through one descriptor: one fstat right after
// the open, then a stable read of the content for its digest.
#pragma once

#include <cstdint>
#include <string>

namespace quarry781 {

struct FileIdentity {
  std::string path;
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint64_t uid = 0;
  uint64_t gid = 0;
  uint64_t mode = 0;  // st_mode & 07777
  uint64_t size = 0;
  std::string sha256;
  int64_t mtime_sec = 0;
  uint32_t mtime_nsec = 0;
};

// The owner pairs a captured file may have.
enum class FileOwnerRule {
  Root,               // 0:0
  RootShellOrSystem,  // 0:0, 0:2000 (shell group), 1000:1000 (system)
};

// Opens the path anchored (no links), then requires: a regular file with one
// link and 1..max bytes ("unsafe_regular_file"), an owner pair of the rule
// ("file_owner_invalid"), no group or other write ("file_writable_by_non_owner"),
// the owner-execute bit when asked ("file_not_executable"), a stable read,
// and valid mtime nanoseconds ("file_timestamp_invalid").
FileIdentity capture_file_identity(const std::string& path, uint32_t max, FileOwnerRule owner,
                                   bool require_executable);

// The nanoseconds of a timestamp as stat gives them (a long: 32 bits on the
// device, 64 on a build host), refused unless 0..999999999
// ("file_timestamp_invalid").
uint32_t checked_timestamp_nsec(int64_t nsec);

}  // namespace quarry781
