// Reads an open descriptor to its end within a byte limit.
#pragma once

#include <string>

namespace quarry781 {

// Reads in 4096-byte chunks until end of file. Exactly limit bytes are
// accepted. Throws plain std::runtime_error: "vendor_gate_read_failed" for
// a read error (EINTR is retried), "vendor_gate_read_limit" once more than
// limit bytes arrived. The descriptor stays the caller's.
std::string read_fd_bounded(int fd, unsigned limit);

}  // namespace quarry781
