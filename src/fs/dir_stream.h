// The owner of a directory stream: closed when the owner goes, also while an
// exception passes.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>

#include <string>

#include "fs/unique_fd.h"

namespace quarry781 {

class DirStream {
 public:
  explicit DirStream(DIR* dir) : dir_(dir) {}
  ~DirStream() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DirStream(DirStream&& other) noexcept : dir_(other.dir_) { other.dir_ = nullptr; }
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  DirStream& operator=(DirStream&&) = delete;

  // A stream over a new open file description of the directory, so that
  // the caller's descriptor and its position stay untouched. Invalid on
  // failure (errno from openat or fdopendir).
  static DirStream listing_of(int dir_fd) {
    UniqueFd fd(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return DirStream(nullptr);
    DirStream stream(::fdopendir(fd.get()));
    if (stream.valid()) (void)fd.release();  // the stream owns it now
    return stream;
  }

  // The next entry, or null at the end (errno 0) or on an error (errno set).
  const dirent* next() const {
    errno = 0;
    return ::readdir(dir_);
  }

  // The next entry's name: false at the end (errno 0) or on a failed read
  // (errno of the read).
  bool next_name(std::string& name) const {
    const dirent* entry = next();
    if (entry == nullptr) return false;
    name = entry->d_name;
    return true;
  }

  // Closes the stream now; whether closedir succeeded (a listing that could
  // not be finished cleanly is not trusted).
  bool close() {
    DIR* const dir = dir_;
    dir_ = nullptr;
    return dir != nullptr && ::closedir(dir) == 0;
  }

  DIR* get() const { return dir_; }
  bool valid() const { return dir_ != nullptr; }

 private:
  DIR* dir_;
};

}  // namespace quarry781
