/*
 * Reads directory names through a stream that owns a duplicate descriptor; next() needs valid() to
 * be true first, since readdir gets the pointer unchecked.
 */
#include "recovery/dir_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "fs/unique_fd.h"

namespace quarry781 {

DirStream::DirStream(int dir_fd) {
  UniqueFd duplicate(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
  if (!duplicate.valid()) return;
  dir_ = ::fdopendir(duplicate.get());
  // The stream owns the duplicate from here; on failure it is still ours.
  if (dir_ != nullptr) (void)duplicate.release();
}

DirStream::~DirStream() {
  if (dir_ != nullptr) ::closedir(dir_);
}

bool DirStream::next(std::string& name) {
  // readdir returns null both at the end and on failure; only errno tells them apart, so an old
  // value must be cleared.
  errno = 0;
  const struct dirent* entry = ::readdir(dir_);
  if (entry == nullptr) return false;
  name = entry->d_name;
  return true;
}

bool DirStream::close() {
  DIR* const dir = dir_;
  // Cleared before closing, so the destructor cannot close the stream again.
  dir_ = nullptr;
  return dir != nullptr && ::closedir(dir) == 0;
}

bool is_decimal_name(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace quarry781
