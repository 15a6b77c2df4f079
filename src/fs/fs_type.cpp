#include "fs/fs_type.h"

namespace quarry781 {

bool is_fs_type(const struct statfs& fs, FsMagic magic) {
  return static_cast<uint32_t>(fs.f_type) == magic;
}

FsTypeAnswer fd_is_fs_type(int fd, FsMagic magic) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return FsTypeAnswer::Unknown;
  return is_fs_type(fs, magic) ? FsTypeAnswer::Yes : FsTypeAnswer::No;
}

}  // namespace quarry781
