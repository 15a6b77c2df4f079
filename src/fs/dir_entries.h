// The one owner of a directory listing: the names in a directory, read straight from the kernel
// (getdents64) over a new open file description of it. A walk that lists thousands of /proc
// directories pays for each listing only its open, its reads and its close: no directory stream to
// set up (glibc's fdopendir adds an fstat and two fcntl calls to every listing).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "fs/unique_fd.h"

namespace quarry781 {

class DirEntries {
 public:
  // A listing of the directory open at dir_fd, whose descriptor and
  // position stay the caller's. Invalid when the open failed (errno set).
  static DirEntries listing_of(int dir_fd);

  // A listing of the directory at path, opened as opendir would (links
  // followed, as /proc/self must be). Invalid when the open failed (errno
  // set).
  static DirEntries listing_of_path(const std::string& path);

  bool valid() const { return fd_.valid(); }

  // The next entry's name: false at the end (errno 0) or on a failed read
  // (errno of the read, ENOENT once a /proc directory's task has gone).
  bool next_name(std::string& name);

  // Closes the listing now; whether the close succeeded.
  bool close();

 private:
  explicit DirEntries(UniqueFd fd);

  UniqueFd fd_;
  std::unique_ptr<char[]> buffer_;
  size_t filled_ = 0;
  size_t offset_ = 0;
};

}  // namespace quarry781
