// Strict readers of the kernel texts the store proofs compare: a line of a
// task's "maps" and the lines of "/proc/locks". Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarry781 {

struct MapsLine {
  uint64_t start = 0;  // the range, "start-end" in lowercase hex
  uint64_t end = 0;
  bool shared_writable = false;  // permissions "?w?s": writes reach the file
  uint32_t device_major = 0;
  uint32_t device_minor = 0;
  uint64_t inode = 0;
};

// Reads the first five fields of a maps line (range, permissions, offset,
// device, inode). The range is two lowercase hex numbers of 1 to 16 digits
// joined by '-'; the permissions are four characters, each its letter or
// '-' ("r", "w", "x", then "s" shared or "p" private). The kernel prints the device as "%02x:%02x",
// a minimum width: the major and minor are read as numbers (2 to 8 lowercase hex digits each), so a
// major of 259 ("103") compares right. The inode is unsigned decimal. False when any of that is
// missing or malformed.
bool parse_maps_line(const std::string& line, MapsLine& out);

// The bound of every read of "/proc/locks".
inline constexpr uint32_t kLocksMaxBytes = 1048576;

// The device and inode as "/proc/locks" writes them: "%02x:%02x:%llu".
std::string lock_key(uint64_t device, uint64_t inode);

// Whether "/proc/locks" shows exactly one lock on the file of key (a
// lock_key): an exclusive FLOCK held by the process pid. A POSIX or
// open-file-description lock, a lease, or a second flock on the file makes
// it false. Blocked requests ("->" as the second word) hold nothing.
bool own_flock_is_the_only_lock(const std::string& locks, const std::string& key,
                                const std::string& pid);

// Whether "/proc/locks" shows no lock and no lease held on the file of key.
bool no_lock_on(const std::string& locks, const std::string& key);

// One mark of a fanotify group, from its "fdinfo": on an inode or on a
// whole file system (sdev: the file system's device in the kernel's
// encoding, major << 20 | minor), or on a mount (its mount id).
struct FanotifyMark {
  enum class Kind { Inode, Mount, FileSystem } kind = Kind::Inode;
  uint32_t sdev = 0;
  uint64_t mount_id = 0;
};

// The marks of a fanotify group's "fdinfo" text: every line beginning
// "fanotify " but the group's own "fanotify flags:" line, each in the
// kernel's form ("fanotify ino:%lx sdev:%x ...", "fanotify mnt_id:%x ...",
// "fanotify sdev:%x ..."). False, with marks unchanged, on any such line
// of another form.
bool parse_fanotify_marks(const std::string& fdinfo, std::vector<FanotifyMark>& marks);

// The file status flags of a "fdinfo" text: its one "flags:" line, a tab
// and an octal number within 32 bits (at most 12 digits: the kernel writes
// a 0 before the up to 11 of the value), a line feed. False when the
// line is missing, repeated or malformed.
bool parse_fdinfo_flags(const std::string& fdinfo, uint32_t& flags);

}  // namespace quarry781
