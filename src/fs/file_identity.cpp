/*
 * Opens a path once and takes the metadata and the digest from that one descriptor, so both
 * describe the same file even if the name is replaced meanwhile. Type, link count, size, owner and
 * mode are checked before the content is hashed, and an empty file is refused. The identity is
 * filled only from values that passed.
 */
#include "fs/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/error.h"
#include "fs/open_anchored.h"
#include "fs/stable_read.h"

namespace quarry781 {
namespace {

constexpr uint64_t kShellGid = 2000;
constexpr uint64_t kSystemUid = 1000;

// Owner and group are accepted as pairs: the wider rule adds 0:2000 and 1000:1000 to 0:0, but
// 1000:2000 is still refused.
bool owner_accepted(FileOwnerRule rule, uint64_t uid, uint64_t gid) {
  if (uid == 0 && gid == 0) return true;
  if (rule != FileOwnerRule::RootShellOrSystem) return false;
  return (uid == 0 && gid == kShellGid) || (uid == kSystemUid && gid == kSystemUid);
}

}  // namespace

FileIdentity capture_file_identity(const std::string& path, uint32_t max, FileOwnerRule owner,
                                   bool require_executable) {
  const UniqueFd fd = open_anchored(path, false, O_RDONLY);
  struct stat st;
  require(::fstat(fd.get(), &st) == 0, "fstat_failed");

  // A second hard link is a second name through which the content can be
  // changed without touching this path; refuse it.
  require(S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size >= 1 &&
              static_cast<uint64_t>(st.st_size) <= max,
          "unsafe_regular_file");
  require(owner_accepted(owner, st.st_uid, st.st_gid), "file_owner_invalid");
  // 022 covers the write bits of group and others: 0755 passes, 0775 leaves 020 and throws.
  require((st.st_mode & 022) == 0, "file_writable_by_non_owner");
  if (require_executable) require((st.st_mode & 0100) != 0, "file_not_executable");

  const std::string digest = sha256_of_whole_file(fd.get(), max);

  FileIdentity identity;
  identity.path = path;
  identity.dev = static_cast<uint64_t>(st.st_dev);
  identity.ino = static_cast<uint64_t>(st.st_ino);
  identity.uid = st.st_uid;
  identity.gid = st.st_gid;
  // Keeps the setuid, setgid and sticky bits with the permissions and drops the file type, so
  // 0100755 is stored as 0755.
  identity.mode = st.st_mode & 07777;
  identity.size = static_cast<uint64_t>(st.st_size);
  identity.sha256 = digest;
  identity.mtime_sec = static_cast<int64_t>(st.st_mtim.tv_sec);
  identity.mtime_nsec = checked_timestamp_nsec(static_cast<int64_t>(st.st_mtim.tv_nsec));
  return identity;
}

uint32_t checked_timestamp_nsec(int64_t nsec) {
  // Checked at full width: narrowing first would let 2^32 + 5 pass as 5.
  require(nsec >= 0 && nsec < 1000000000, "file_timestamp_invalid");
  return static_cast<uint32_t>(nsec);
}

}  // namespace quarry781
