// The one write loop: every file, pipe and stream this system and its
// tools write goes through it, so none can end silently short.
#pragma once

#include <cstddef>
#include <string>

namespace quarry781 {

// Writes length bytes, continuing after partial writes and retrying EINTR.
// False when a write fails otherwise or writes nothing (errno as the call
// left it; EIO for a zero-byte write). A length of 0 writes nothing and
// succeeds.
bool write_fully(int fd, const char* bytes, size_t length);

// The same for the bytes of text.
inline bool write_fully(int fd, const std::string& text) {
  return write_fully(fd, text.data(), text.size());
}

}  // namespace quarry781
