/*
 * Computes a file's SHA-256 and gives it out only if the file held still meanwhile. One descriptor
 * serves the checks and the reading, so a name that is switched midway cannot mix two files; its
 * state is compared before and after, and the byte count must equal the first size.
 */
#include "store/file_digest.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "fs/read_to_end.h"
#include "fs/sha256.h"
#include "fs/unique_fd.h"
#include "kernel_text/hex.h"

namespace quarry781 {
namespace {

constexpr off_t kDigestMaxBytes = 41943040;  // 40 MiB
constexpr size_t kChunkBytes = 16384;

bool same_file_state(const struct stat& a, const struct stat& b) {
  // The status-change time exposes a same-size rewrite whose modification time was set back, as
  // setting that time updates it.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Streams the content into the digest; false on a read error or when other
// than size bytes arrive (the file grew or shrank while it was read).
bool digest_content(int fd, uint64_t size, SHA256_CTX& ctx) {
  char chunk[kChunkBytes];
  // With size 100 the limit is 101: a file grown to 150 delivers a 101st byte and fails the count.
  const ReadCount count =
      read_up_to(fd, size + 1, chunk, sizeof chunk,
                 [&](const char* bytes, size_t n) { SHA256_Update(&ctx, bytes, n); });
  return count.stop == ReadStop::EndOfFile && count.bytes == size;
}

}  // namespace

bool file_sha256(const std::string& path, std::string* out) {
  if (out == nullptr) return false;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the regular-file check then
  // refuses it.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat before;
  if (::fstat(fd.get(), &before) != 0 || !S_ISREG(before.st_mode) || before.st_nlink != 1 ||
      before.st_size < 1 || before.st_size > kDigestMaxBytes) {
    return false;
  }
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  if (!digest_content(fd.get(), static_cast<uint64_t>(before.st_size), ctx)) return false;
  struct stat after;
  if (::fstat(fd.get(), &after) != 0 || !same_file_state(before, after)) return false;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_Final(digest, &ctx);
  *out = lower_hex(digest, sizeof digest);
  return true;
}

bool file_sha256_equals(const std::string& path, const std::string& expected) {
  std::string actual;
  return file_sha256(path, &actual) && actual == expected;
}

}  // namespace quarry781
