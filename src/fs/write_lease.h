// The kernel's census of a file's opens: a write lease is granted only
// while no other open of the file exists anywhere, including opens that no
// /proc file lists (a descriptor in flight in a unix socket, a loop device's
// backing file).
//
// Kernels before 5.3 also refuse the lease while the file's dentry or inode
// has any other reference (a bind mount of it, for one): they refuse more,
// never less.
#pragma once

namespace quarry781 {

// Takes a write lease on fd: true when no other open of the file exists.
// While it is held, another open makes the kernel signal this process with
// SIGURG (ignored by default) instead of SIGIO (which would end it), and
// waits for the release or fails at once when non-blocking. Sets errno.
bool take_write_lease(int fd);

// Gives the lease back. Sets errno.
bool release_write_lease(int fd);

// Takes the lease and gives it back at once: whether the file had no other
// open at that instant. errno from the take when false.
bool file_has_no_other_open(int fd);

}  // namespace quarry781
