#include "store/store_pins.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "base/device_paths.h"
#include "base/error.h"
#include "build_pins/build_pins.h"
#include "fs/dir_entries.h"
#include "fs/open_anchored.h"
#include "fs/sha256.h"
#include "fs/stable_read.h"
#include "store/store_stat.h"

namespace quarry781 {
namespace {

constexpr uint32_t kPinnedFileMaxBytes = 8388608;  // 8 MiB

struct stat fstat_or_throw(int fd) {
  struct stat st;
  require(::fstat(fd, &st) == 0, "fstat_failed");
  return st;
}

bool has_pinned_identity(const struct stat& st, uint64_t inode, uint64_t size,
                         const BuildPins& pins) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && device_of(st) == pins.store_device &&
         inode_of(st) == inode && st.st_uid == 0 && (st.st_mode & 07777) == 0600 &&
         st.st_gid == 0 && static_cast<uint64_t>(st.st_size) == size;
}

// Opens path, requires its pinned identity and then the digest that
// `digest` computes on the opened descriptor, then that the name still shows
// that file unchanged.
template <typename Digest>
void prove_pinned_file(const std::string& path, uint64_t inode, uint64_t size,
                       const std::string& sha256, const BuildPins& pins, Digest digest) {
  const UniqueFd fd = open_anchored(path, false, O_RDONLY);
  const struct stat opened = fstat_or_throw(fd.get());
  const bool pinned = has_pinned_identity(opened, inode, size, pins) && digest(fd.get()) == sha256;
  require(pinned, join_detail("finish_file_pin_changed:", path));

  // The content read is still what the path names, unchanged.
  struct stat named;
  require(::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
              named.st_ino == opened.st_ino && named.st_size == opened.st_size,
          "finish_named_file_changed_during_read");
  require(named.st_mtim.tv_nsec < 1000000000 && opened.st_mtim.tv_nsec < 1000000000,
          "file_timestamp_invalid");
  require(named.st_mtim.tv_sec == opened.st_mtim.tv_sec &&
              named.st_mtim.tv_nsec == opened.st_mtim.tv_nsec,
          "finish_named_file_changed_during_read");
}

}  // namespace

void verify_directory_pin(const std::string& path, uint64_t inode, const BuildPins& pins) {
  const UniqueFd fd = open_anchored(path, true, 0);
  const struct stat st = fstat_or_throw(fd.get());
  require(device_of(st) == pins.store_device && inode_of(st) == inode && st.st_uid == 0 &&
              st.st_gid == 0 && (st.st_mode & 07777) == 0700,
          "finish_directory_pin_changed");
}

void verify_file_pin(const std::string& path, uint64_t inode, uint64_t size,
                     const std::string& sha256, const BuildPins& pins) {
  prove_pinned_file(path, inode, size, sha256, pins,
                    [](int fd) { return sha256_of_whole_file(fd, kPinnedFileMaxBytes); });
}

std::string read_pinned_file(const std::string& path, uint64_t inode, uint64_t size,
                             const std::string& sha256, const BuildPins& pins) {
  std::string content;
  prove_pinned_file(path, inode, size, sha256, pins, [&content](int fd) {
    content = read_whole_file(fd, kPinnedFileMaxBytes);
    return sha256_hex(content);
  });
  return content;
}

void verify_active_leaves() {
  const UniqueFd fd = open_anchored(kActivePath, true, 0);
  DirEntries dir = DirEntries::listing_of(fd.get());
  require(dir.valid(), "finish_active_scan_failed");
  std::set<std::string> names;
  std::string name;
  while (dir.next_name(name)) {
    if (name != "." && name != "..") names.insert(name);
  }
  require(errno == 0, "finish_active_iteration_failed");
  require(names == std::set<std::string>{kBackupName, kRecordName},
          "finish_unknown_active_leaf_preserved");
}

}  // namespace quarry781
