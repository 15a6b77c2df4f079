#include "finish/run_prerequisites.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <string>

#include "base/device_paths.h"
#include "base/error.h"
#include "build_pins/build_pins.h"
#include "finish/finish_journal.h"
#include "finish/read_bounds.h"
#include "fs/dir_entries.h"
#include "fs/file_expectation.h"
#include "fs/inode_flags.h"
#include "fs/open_anchored.h"
#include "fs/remove_held.h"
#include "fs/same_mount.h"
#include "fs/write_lease.h"
#include "manifest/canonical_manifest.h"
#include "store/store_stat.h"

namespace quarry781 {
namespace {

// The files a run has on the data partition at once: the intent, the
// journal and its replacement's temporary in the finish directory, the
// record's pending replacement in the active directory. Each holds one
// result document or record, at most this many bytes.
constexpr uint64_t kRunFilesAtOnce = 4;
constexpr uint64_t kRunFileMaxBytes = 4096;
// The finish directory and the active directory may each need one more
// block for a new entry.
constexpr uint64_t kGrowingDirectories = 2;

struct PinnedObject {
  const char* path;
  bool directory;
  uint64_t inode;     // 0: the device alone is pinned (/data)
  bool renamed_from;  // a removal renames out of it into the finish directory
};

// The object at path, opened without following a link and proven to be the
// pinned one on the data partition.
UniqueFd open_pinned_object(const PinnedObject& object, const BuildPins& pins) {
  UniqueFd fd = open_anchored(object.path, object.directory, O_RDONLY);
  FileExpectation row;
  row.type = object.directory ? FileType::Directory : FileType::Regular;
  row.device = pins.store_device;
  if (object.inode != 0) row.inode = object.inode;
  const FileCheck check = check_file(fd.get(), row);
  require(check.failed != FileField::Stat, "fstat_failed");
  require(check.matches(), join_detail("finish_file_pin_changed:", object.path));
  return fd;
}

// No owner, mode or root privilege overrides these two attributes: the
// rename, the removal or the new entry would fail after the intent.
void require_changeable(int fd, const std::string& path) {
  int flags = 0;
  if (!read_inode_flags(fd, flags)) throw Error(syscall_message("read attributes of", path));
  require(!is_immutable_or_append_only(flags),
          join_detail("finish_object_attribute_blocks_change:", path));
}

// /proc shows every descriptor of every process and every mapping, but not
// a descriptor in flight in a unix socket nor the file a loop device reads:
// the kernel's lease census counts those too.
void require_no_hidden_open(int fd, const std::string& path) {
  if (file_has_no_other_open(fd)) return;
  const int error = errno;
  require(error != EAGAIN, join_detail("finish_hidden_input_consumer_preserve:", path));
  errno = error;
  throw Error(syscall_message("write lease", path));
}

// The removals rename what they remove into the finish directory, which
// the kernel does only within one mount.
void require_same_mount(int finish_dir, int dir, const std::string& path) {
  const MountRelation relation = mount_relation_for_rename(dir, finish_dir);
  if (relation == MountRelation::Unknown) throw Error(syscall_message("probe rename", path));
  require(relation == MountRelation::Same, join_detail("finish_rename_crosses_mounts:", path));
}

uint64_t blocks_for(uint64_t bytes, uint64_t block_size) {
  return (bytes + block_size - 1) / block_size;
}

// Only the blocks any user may take are counted (f_bavail). f_bfree also
// holds ext4's own reserve for metadata (since 3.11: 2% of the blocks, at
// most 4096 clusters), which not even root can write data into, and
// statvfs does not tell it apart from root's reserve: a device whose free
// space is only root's reserve is refused although the run might fit.
void require_space_for_run(int finish_dir) {
  struct statvfs fs;
  if (::fstatvfs(finish_dir, &fs) != 0) throw Error(syscall_message("statvfs", kFinishDirectory));
  const uint64_t block_size = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  require(block_size != 0, "finish_data_space_insufficient:blocks");
  const uint64_t blocks =
      kRunFilesAtOnce * blocks_for(kRunFileMaxBytes, block_size) + kGrowingDirectories;
  require(static_cast<uint64_t>(fs.f_bavail) >= blocks, "finish_data_space_insufficient:blocks");
  require(static_cast<uint64_t>(fs.f_favail) >= kRunFilesAtOnce,
          "finish_data_space_insufficient:inodes");
}

// What a stranded object is, for whoever must decide what to do with it.
std::string describe_leftover(int finish_dir, const std::string& name) {
  const std::string path = std::string(kFinishDirectory) + "/" + name;
  struct stat st;
  if (::fstatat(finish_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return path;
  const char* kind = S_ISREG(st.st_mode)   ? "regular file"
                     : S_ISDIR(st.st_mode) ? "directory"
                     : S_ISLNK(st.st_mode) ? "symbolic link"
                                           : "special file";
  return path + " (" + kind + ", " + std::to_string(static_cast<uint64_t>(st.st_size)) +
         " bytes, inode " + std::to_string(inode_of(st)) + ")";
}

}  // namespace

void require_no_holding_leftover(int finish_dir) {
  DirEntries listing = DirEntries::listing_of(finish_dir);
  if (!listing.valid()) throw Error(syscall_message("list", kFinishDirectory));
  std::string name;
  while (listing.next_name(name)) {
    require(!is_holding_name(name.c_str()),
            join_detail("finish_holding_leftover_present:", describe_leftover(finish_dir, name)));
  }
  if (errno != 0) throw Error(syscall_message("list", kFinishDirectory));
}

void prove_run_prerequisites(const Manifest& manifest, const BuildPins& pins) {
  const UniqueFd finish_dir = open_device_finish_directory(pins);
  require_changeable(finish_dir.get(), kFinishDirectory);

  // Directories whose entries the run changes, and the files it removes.
  // The store root's only change is the active directory's removal in place.
  const PinnedObject directories[] = {{kStoreRootPath, true, manifest.root_inode, false},
                                      {kActivePath, true, pins.active_inode, true},
                                      {kDataPath, true, 0, true}};
  const PinnedObject files[] = {{kRecordPath, false, pins.record_inode, false},
                                {kBackupPath, false, pins.backup_inode, false},
                                {kStagePath, false, pins.stage_inode, false}};
  for (const PinnedObject& object : directories) {
    const UniqueFd fd = open_pinned_object(object, pins);
    require_changeable(fd.get(), object.path);
    if (object.renamed_from) require_same_mount(finish_dir.get(), fd.get(), object.path);
  }
  for (const PinnedObject& object : files) {
    const UniqueFd fd = open_pinned_object(object, pins);
    require_changeable(fd.get(), object.path);
    require_no_hidden_open(fd.get(), object.path);
  }
  require_space_for_run(finish_dir.get());
}

}  // namespace quarry781
