// The write loop of every file this system writes: all of the bytes or a
// failure, never a silently short file.
#pragma once

#include <cstddef>

namespace quarry781 {

// Writes length bytes, continuing after partial writes and retrying EINTR.
// False when a write fails otherwise or writes nothing (errno as the call
// left it; EIO for a zero-byte write). A length of 0 writes nothing and
// succeeds.
bool write_fully(int fd, const char* bytes, size_t length);

// write_fully or throw "write_failed".
void write_all(int fd, const char* bytes, size_t length);

}  // namespace quarry781
