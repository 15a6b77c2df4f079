// The identity rules the store applies to its own files and directories.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace quarry781 {

// A regular file of the effective user with one link and mode exactly 0600:
// how the agent leaves every file of a transaction.
inline bool is_private_store_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
         (st.st_mode & 07777) == 0600;
}

// A directory of the effective user and group with mode exactly 0700.
inline bool is_private_store_directory(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && st.st_gid == ::getegid() &&
         (st.st_mode & 07777) == 0700;
}

inline uint64_t device_of(const struct stat& st) {
  return static_cast<uint64_t>(st.st_dev);
}
inline uint64_t inode_of(const struct stat& st) {
  return static_cast<uint64_t>(st.st_ino);
}

}  // namespace quarry781
