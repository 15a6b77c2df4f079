/*
 * Compares store objects with their pinned identity and throws through require at the first
 * mismatch. Both file checks share one path: open, check the descriptor, then compare what the
 * name shows with what the descriptor showed, so a file swapped or written during the read is
 * noticed. Directories are checked through their descriptor alone, and the listing check compares
 * names, not the files behind them.
 */
#include "store/store_pins.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "base/device_paths.h"
#include "base/error.h"
#include "build_pins/build_pins.h"
#include "fs/dir_entries.h"
#include "fs/file_expectation.h"
#include "fs/open_anchored.h"

namespace quarry781 {
namespace {

constexpr uint32_t kPinnedFileMaxBytes = 8388608;  // 8 MiB

// Root's private single-link regular file on the store device, with the
// pinned inode, size and digest.
FileExpectation pinned_file(uint64_t inode, uint64_t size, const std::string& sha256,
                            const BuildPins& pins) {
  FileExpectation row;
  row.type = FileType::Regular;
  // A second hard link would let the file be changed under another name.
  row.links = 1;
  row.device = pins.store_device;
  row.inode = inode;
  row.owner = FileOwner{0, 0};
  row.mode = 0600;
  row.size = size;
  row.sha256 = sha256;
  row.read_max = kPinnedFileMaxBytes;
  return row;
}

// Opens path, requires its pinned identity and then its digest, read
// through the opened descriptor (into `content` when given), then that the
// name still shows that file unchanged.
void prove_pinned_file(const std::string& path, uint64_t inode, uint64_t size,
                       const std::string& sha256, const BuildPins& pins, std::string* content) {
  const UniqueFd fd = open_anchored(path, false, O_RDONLY);
  const FileCheck check = check_file(fd.get(), pinned_file(inode, size, sha256, pins), content);
  // Tested before matches(), so that a failed fstat is not reported as a changed pin.
  require(check.failed != FileField::Stat, "fstat_failed");
  require(check.matches(), join_detail("finish_file_pin_changed:", path));
  const struct stat& opened = check.seen;

  // The content read is still what the path names, unchanged.
  struct stat named;
  // lstat does not follow a symlink: one put in the file's place shows its own inode and fails
  // here.
  require(::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
              named.st_ino == opened.st_ino && named.st_size == opened.st_size,
          "finish_named_file_changed_during_read");
  require(named.st_mtim.tv_nsec < 1000000000 && opened.st_mtim.tv_nsec < 1000000000,
          "file_timestamp_invalid");
  // Equal inode and size do not rule out an overwrite in place, so both parts of the modification
  // time must agree too.
  require(named.st_mtim.tv_sec == opened.st_mtim.tv_sec &&
              named.st_mtim.tv_nsec == opened.st_mtim.tv_nsec,
          "finish_named_file_changed_during_read");
}

}  // namespace

void verify_directory_pin(const std::string& path, uint64_t inode, const BuildPins& pins) {
  const UniqueFd fd = open_anchored(path, true, 0);
  // Size, links and digest stay unset: a directory's size and link count can change with its
  // entries.
  FileExpectation row;
  row.device = pins.store_device;
  row.inode = inode;
  row.owner = FileOwner{0, 0};
  row.mode = 0700;
  const FileCheck check = check_file(fd.get(), row);
  require(check.failed != FileField::Stat, "fstat_failed");
  require(check.matches(), "finish_directory_pin_changed");
}

void verify_file_pin(const std::string& path, uint64_t inode, uint64_t size,
                     const std::string& sha256, const BuildPins& pins) {
  prove_pinned_file(path, inode, size, sha256, pins, nullptr);
}

std::string read_pinned_file(const std::string& path, uint64_t inode, uint64_t size,
                             const std::string& sha256, const BuildPins& pins) {
  std::string content;
  // A failed proof throws here, so content that did not match is not returned.
  prove_pinned_file(path, inode, size, sha256, pins, &content);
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
  // The loop also ends when reading the directory fails; errno tells that from the end of the
  // listing.
  require(errno == 0, "finish_active_iteration_failed");
  // Equality refuses a missing name as well as an extra one.
  require(names == std::set<std::string>{kBackupName, kRecordName},
          "finish_unknown_active_leaf_preserved");
}

}  // namespace quarry781
