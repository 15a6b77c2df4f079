// Helpers shared by the file-primitive tests.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "base/error.h"
#include "fs/unique_fd.h"

namespace quarry781::test {

inline std::string thrown(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.what();
  }
  return "<nothing thrown>";
}

inline std::string errno_suffix(int error) {
  return " (errno " + std::to_string(error) + ": " + strerror(error) + ")";
}

// The names in a directory, "." and ".." left out. A directory that cannot be
// opened or listed throws, so that a test never compares a partial listing.
// readdir64: with 32-bit offsets, readdir fails with EOVERFLOW on ext4's
// 64-bit directory hash cookies under a 64-bit kernel.
inline std::set<std::string> names_in(const std::string& dir) {
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(dir.c_str()), &::closedir);
  if (!stream) throw std::runtime_error("opendir " + dir + errno_suffix(errno));
  std::set<std::string> names;
  for (;;) {
    errno = 0;
    const struct dirent64* entry = ::readdir64(stream.get());
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  if (errno != 0) throw std::runtime_error("readdir " + dir + errno_suffix(errno));
  return names;
}

// A directory opened for use as an anchor; invalid when it cannot be.
inline UniqueFd open_directory(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The inode the name leads to (not followed), or 0.
inline ino_t inode_at(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace quarry781::test
