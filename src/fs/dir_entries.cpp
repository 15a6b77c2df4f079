/*
 * Reads directory entries in blocks with getdents64 and hands out one name per call. offset_ walks
 * the records up to filled_, and a new block is read only when the two meet, as they do at the
 * start. Nothing is filtered, so "." and ".." reach the caller.
 */
#include "fs/dir_entries.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace quarry781 {
namespace {

constexpr size_t kBufferBytes = 32768;

// The kernel's record of one entry (struct linux_dirent64).
struct KernelDirent {
  uint64_t ino;
  int64_t off;
  uint16_t reclen;
  uint8_t type;
  char name[1];
};

}  // namespace

DirEntries::DirEntries(UniqueFd fd) : fd_(std::move(fd)) {
  if (fd_.valid()) buffer_.reset(new char[kBufferBytes]);
}

DirEntries DirEntries::listing_of(int dir_fd) {
  return DirEntries(UniqueFd(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

DirEntries DirEntries::listing_of_path(const std::string& path) {
  return DirEntries(UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

bool DirEntries::next_name(std::string& name) {
  errno = 0;
  if (offset_ == filled_) {
    const long n = ::syscall(SYS_getdents64, fd_.get(), buffer_.get(), kBufferBytes);
    if (n <= 0) return false;  // 0: the end, errno 0; -1: errno of the read
    filled_ = static_cast<size_t>(n);
    offset_ = 0;
  }
  const char* const record = buffer_.get() + offset_;
  uint16_t length = 0;
  std::memcpy(&length, record + offsetof(KernelDirent, reclen), sizeof length);
  name.assign(record + offsetof(KernelDirent, name));
  // The record length includes padding: the name starts at byte 19, so "ab" with its terminator
  // ends at 22 and the record takes 24.
  offset_ += length;
  return true;
}

bool DirEntries::close() {
  // Released first, so the destructor cannot close the same descriptor number again.
  const int fd = fd_.release();
  return fd >= 0 && ::close(fd) == 0;
}

}  // namespace quarry781
