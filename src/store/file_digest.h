// Digests of files named by path, as the store compares executables and
// backups with the record. Any owner and mode; report only false.
#pragma once

#include <string>

namespace quarry781 {

// SHA-256 of a regular single-link file of 1..40 MiB, as 64 lowercase hex,
// streamed in 16 KiB chunks. Only the last component is protected against
// links. False also when the file's device, inode, size, modification or
// status-change time differ after the read.
bool file_sha256(const std::string& path, std::string* out);

// file_sha256 succeeded and equals expected exactly.
bool file_sha256_equals(const std::string& path, const std::string& expected);

}  // namespace quarry781
