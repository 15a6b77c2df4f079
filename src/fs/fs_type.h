// Whether a descriptor lies on a file system of a given type, by the magic
// number statfs reports; each magic number named once.
#pragma once

#include <sys/vfs.h>

#include <cstdint>

namespace quarry781 {

// A file-system type as statfs reports it: a 32-bit word.
using FsMagic = uint32_t;

inline constexpr FsMagic kProcSuperMagic = 0x9fa0;  // procfs
inline constexpr FsMagic kSysfsMagic = 0x62656572;  // sysfs
inline constexpr FsMagic kExt4SuperMagic = 0xef53;  // ext2, ext3 and ext4 alike

// Whether a statfs answer is of the type. f_type is compared as the 32-bit
// word it is: on 32-bit ARM it is a signed 32-bit field, so a magic with
// the top bit set (selinuxfs's 0xf97cff8c) reads as negative there and, once
// widened, would equal no 64-bit constant.
bool is_fs_type(const struct statfs& fs, FsMagic magic);

// What fstatfs says of fd's file system.
enum class FsTypeAnswer {
  Yes,
  No,
  Unknown,  // fstatfs failed; errno is its errno
};

// fstatfs(fd), then is_fs_type. The descriptor stays the caller's.
FsTypeAnswer fd_is_fs_type(int fd, FsMagic magic);

}  // namespace quarry781
