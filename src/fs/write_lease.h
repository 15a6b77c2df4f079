// The kernel's census of a file's opens: a write lease is granted only
// while no other open of the file exists anywhere, including opens that no
// /proc file lists (a descriptor in flight in a unix socket, a loop device's
// backing file).
//
// Kernels before 5.3 also refuse the lease while the file's dentry or inode
// has any other reference: a bind mount of it or an inotify watch for good,
// another process's stat or open of the name for a moment. They refuse
// more, never less; a refusal is asked again a few times, 10 ms apart, so
// that a passing reference does not count as an open.
#pragma once

namespace quarry781 {

// Takes a write lease on fd: true when no other open of the file exists
// (EAGAIN when one does, after the retries). While it is held, another open
// makes the kernel signal this process with SIGURG (ignored by default)
// instead of SIGIO (which would end it) and begin to break the lease: a
// non-blocking open fails at once, a blocking one waits for the release and
// then gets the file. Sets errno.
bool take_write_lease(int fd);

// Whether the lease taken on fd is still whole: false once an open of the
// file has begun to break it (that opener gets the file at the release).
bool write_lease_unbroken(int fd);

// Gives the lease back. Sets errno.
bool release_write_lease(int fd);

// Takes the lease and gives it back at once: whether the file had no other
// open at that instant. errno from the take when false.
bool file_has_no_other_open(int fd);

}  // namespace quarry781
