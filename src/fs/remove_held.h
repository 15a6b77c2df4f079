// Removal of a directory entry only when it leads to an object already held
// open.
//
// The kernel removes a name, not an object: whatever another process puts
// under the name between the last check and unlinkat is what unlinkat
// removes, and nothing brings it back. Renaming can be undone, so the entry
// is first renamed into a holding directory (one that belongs to this
// process's own work, where no other program puts anything); the rename
// takes, in one step, whatever the name led to. Only when that is the held
// object is it removed there; anything else is put back under its name.
#pragma once

namespace quarry781 {

// Removes `name` of `dir_fd` (flags 0 for a file, AT_REMOVEDIR for an
// empty directory) when it leads to the object open as `held_fd`, by way
// of a fresh name in `holding_dir_fd`, which must be on the same file
// system. The holding directory is synced after the removal, so no copy
// of the object comes back there after a crash; making the removal from
// `dir_fd` durable is the caller's fsync of `dir_fd`.
//
// Returns 0, or -1 with errno:
// - EBUSY: the name led to another object, which is put back under the
//   name; if the name was taken again meanwhile, it stays under its
//   holding name, whole (".held-for-removal.<pid>.<n>");
// - EEXIST: the holding name is taken; nothing was moved;
// - the errno of the rename (ENOENT: no such name; EXDEV: another file
//   system), nothing moved; or of the removal (ENOTEMPTY for a directory
//   that is not empty), the object put back as for EBUSY;
// - the errno of the holding directory's fsync: the object is removed,
//   but that is not known to be durable.
int remove_held_entry(int dir_fd, const char* name, int held_fd, int holding_dir_fd, int flags);

}  // namespace quarry781
