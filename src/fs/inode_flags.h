// The file-system attributes of an open file or directory that no owner,
// mode or root privilege overrides: an immutable object cannot be renamed,
// removed, written or linked, and an append-only one cannot be replaced or
// removed; an immutable directory's entries cannot change, an append-only
// directory's entries cannot be removed or renamed away.
#pragma once

namespace quarry781 {

// Reads the attribute bits of fd (FS_IOC_GETFLAGS) into flags. Sets errno.
bool read_inode_flags(int fd, int& flags);

// Whether the bits hold the immutable or the append-only attribute.
bool is_immutable_or_append_only(int flags);

}  // namespace quarry781
