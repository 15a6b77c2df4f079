// Reads an open descriptor to its end within a byte limit.
#pragma once

#include <string>

namespace quarry781 {

// The failure tokens of one caller of read_fd_bounded: each reader names
// its own file in what it reports.
struct BoundedReadTokens {
  const char* read_failed;  // a read error (EINTR is retried)
  const char* too_large;    // more than limit bytes arrived
};

// Reads in 4096-byte chunks until end of file. Exactly limit bytes are
// accepted. Throws plain std::runtime_error with the caller's token. The
// descriptor stays the caller's.
std::string read_fd_bounded(int fd, unsigned limit, const BoundedReadTokens& tokens);

}  // namespace quarry781
