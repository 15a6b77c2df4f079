// The one read loop: a descriptor read until its end or a byte count,
// never past a bound. Every reader of the system is an adapter of it that
// keeps its own tokens and bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quarry781 {

// Where a bounded read stopped.
enum class ReadStop {
  EndOfFile,  // a read returned 0 before cap bytes
  Cap,        // cap bytes arrived; nothing more was asked for
  Failed,     // a read failed (EINTR is retried): error holds its errno
};

// What a bounded read did. Computed whole, never partly committed.
struct ReadCount {
  ReadStop stop = ReadStop::Failed;
  uint64_t bytes = 0;  // bytes read (and handed over)
  int error = 0;       // errno of the failed read
};

// Receives the bytes of one read, in file order.
using ReadPiece = std::function<void(const char* bytes, size_t size)>;

// Reads fd (which stays the caller's) until end of file or until cap bytes
// in all, retrying EINTR and continuing after short reads. Each read lands
// at the start of chunk, asks for at most chunk_size bytes and never for a
// byte past cap, and is handed to take before the next read.
ReadCount read_up_to(int fd, uint64_t cap, char* chunk, size_t chunk_size, const ReadPiece& take);

// The same loop with the reads placed one after another in buffer, until
// cap bytes (at most the buffer's size) or end of file.
ReadCount fill_up_to(int fd, char* buffer, size_t cap);

// How a read to the end within a bound ended.
enum class TextEnd {
  Whole,     // end of file within the bound (exactly max bytes pass)
  TooLarge,  // a byte past max arrived
  Failed,    // a read failed: error holds its errno
};

struct BoundedText {
  TextEnd end = TextEnd::Failed;
  int error = 0;
  std::string content;  // the whole content when end is Whole, else empty
};

// Reads fd to its end in 4096-byte chunks, asking for one byte more than
// max in all so that a longer file is seen as one. The descriptor stays
// the caller's.
BoundedText read_text_to_end(int fd, uint32_t max);

}  // namespace quarry781
