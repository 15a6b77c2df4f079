#include "fs/stable_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/sha.h>

#include "base/error.h"
#include "fs/open_anchored.h"
#include "fs/read_to_end.h"
#include "fs/sha256.h"
#include "kernel_text/hex.h"

namespace quarry781 {
namespace {

struct stat fstat_or_throw(int fd) {
  struct stat st;
  require(::fstat(fd, &st) == 0, "fstat_failed");
  return st;
}

// Large enough that a read's fixed cost is small beside its copy, small
// enough to stay in the CPU's cache for the digest that follows.
constexpr size_t kDigestChunk = 65536;

// The checks before a whole-file read: a regular file within the bound,
// read from offset 0.
struct stat begin_whole_read(int fd, uint32_t max) {
  const struct stat before = fstat_or_throw(fd);
  require(S_ISREG(before.st_mode) && before.st_size >= 0 &&
              static_cast<uint64_t>(before.st_size) <= max,
          "invalid_file_size");
  require(::lseek(fd, 0, SEEK_SET) == 0, "seek_failed");
  return before;
}

// The same file, of the same size, after the read.
void require_unchanged(int fd, const struct stat& before) {
  const struct stat after = fstat_or_throw(fd);
  require(after.st_dev == before.st_dev && after.st_ino == before.st_ino &&
              after.st_size == before.st_size,
          "file_changed_while_reading");
}

}  // namespace

std::string read_whole_file(int fd, uint32_t max) {
  const struct stat before = begin_whole_read(fd, max);
  std::string content(static_cast<size_t>(before.st_size), '\0');
  // An early end of file or a read error alike: fewer bytes than fstat said.
  require(fill_up_to(fd, content.data(), content.size()).stop == ReadStop::Cap, "read_truncated");
  require_unchanged(fd, before);
  return content;
}

std::string sha256_of_whole_file(int fd, uint32_t max) {
  const struct stat before = begin_whole_read(fd, max);
  SHA256_CTX context;
  SHA256_Init(&context);
  char chunk[kDigestChunk];
  const ReadCount count =
      read_up_to(fd, static_cast<uint64_t>(before.st_size), chunk, sizeof chunk,
                 [&](const char* bytes, size_t size) { SHA256_Update(&context, bytes, size); });
  require(count.stop == ReadStop::Cap, "read_truncated");
  require_unchanged(fd, before);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_Final(digest, &context);
  return lower_hex(digest, sizeof digest);
}

std::string read_file_bounded(const std::string& path, uint32_t max) {
  const UniqueFd fd = open_anchored(path, false, O_RDONLY);
  return read_whole_file(fd.get(), max);
}

}  // namespace quarry781
