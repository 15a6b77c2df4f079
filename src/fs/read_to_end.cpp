#include "fs/read_to_end.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace quarry781 {
namespace {

constexpr size_t kTextChunk = 4096;

// The loop itself. In fill mode each read lands where the last one ended;
// otherwise at the start of buffer, handed to take.
ReadCount read_loop(int fd, uint64_t cap, char* buffer, size_t size, const ReadPiece* take) {
  ReadCount count;
  while (count.bytes < cap) {
    const uint64_t room = take != nullptr ? size : size - count.bytes;
    const size_t ask = static_cast<size_t>(std::min<uint64_t>(room, cap - count.bytes));
    char* at = take != nullptr ? buffer : buffer + count.bytes;
    const ssize_t n = ::read(fd, at, ask);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      count.stop = ReadStop::Failed;
      count.error = errno;
      return count;
    }
    if (n == 0) {
      count.stop = ReadStop::EndOfFile;
      return count;
    }
    if (take != nullptr) (*take)(at, static_cast<size_t>(n));
    count.bytes += static_cast<uint64_t>(n);
  }
  count.stop = ReadStop::Cap;
  return count;
}

}  // namespace

ReadCount read_up_to(int fd, uint64_t cap, char* chunk, size_t chunk_size, const ReadPiece& take) {
  return read_loop(fd, cap, chunk, chunk_size, &take);
}

ReadCount fill_up_to(int fd, char* buffer, size_t cap) {
  return read_loop(fd, cap, buffer, cap, nullptr);
}

BoundedText read_text_to_end(int fd, uint32_t max) {
  std::string content;
  char chunk[kTextChunk];
  const ReadCount count =
      read_up_to(fd, static_cast<uint64_t>(max) + 1, chunk, sizeof chunk,
                 [&](const char* bytes, size_t size) { content.append(bytes, size); });
  BoundedText text;
  text.error = count.error;
  if (count.stop == ReadStop::Failed) return text;
  if (count.stop == ReadStop::Cap) {
    text.end = TextEnd::TooLarge;
    return text;
  }
  text.end = TextEnd::Whole;
  text.content = std::move(content);
  return text;
}

}  // namespace quarry781
