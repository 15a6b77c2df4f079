// Whole-file reads that refuse a file which changes while it is read.
#pragma once

#include <cstdint>
#include <string>

namespace quarry781 {

// Reads exactly st_size bytes of the regular file behind fd (which stays
// the caller's) from offset 0. Throws "fstat_failed", "invalid_file_size"
// (not regular, or above max), "seek_failed", "read_truncated" (early end or
// read error) or "file_changed_while_reading" (device, inode or size differ
// between the fstat before and after). Appended bytes are never read: the
// second fstat catches them.
std::string read_whole_file(int fd, uint32_t max);

// sha256_hex of what read_whole_file would return, under the same checks
// and tokens, streamed through a fixed buffer: the content is never held
// whole, so a digest costs no memory of the file's size.
std::string sha256_of_whole_file(int fd, uint32_t max);

// open_anchored(path, file, O_RDONLY) then read_whole_file. No owner, mode
// or link-count rule.
std::string read_file_bounded(const std::string& path, uint32_t max);

}  // namespace quarry781
