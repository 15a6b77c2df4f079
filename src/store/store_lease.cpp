#include "store/store_lease.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "base/device_paths.h"
#include "base/error.h"
#include "build_pins/build_pins.h"
#include "fs/dir_entries.h"
#include "fs/kernel_stream.h"
#include "fs/open_anchored.h"
#include "fs/sha256.h"
#include "kernel_text/decimal.h"
#include "kernel_text/proc_text.h"
#include "store/store_guard.h"
#include "store/store_pins.h"
#include "store/store_stat.h"

namespace quarry781 {
namespace {

struct StoreDescriptorCount {
  int lease = 0;
  int root = 0;
  int active = 0;
};

// Every descriptor of this process that refers to a store object. A
// duplicate counts twice: only the store's own three may exist.
StoreDescriptorCount count_own_store_descriptors(uint64_t root_inode, const BuildPins& pins) {
  DirEntries fds = DirEntries::listing_of_path(kOwnDescriptorsPath);
  require(fds.valid(), "finish_self_lease_scan_failed");
  StoreDescriptorCount count;
  std::string fd_name;
  while (fds.next_name(fd_name)) {
    uint64_t number = 0;
    struct stat st;
    if (!parse_decimal(fd_name, number) || number > INT32_MAX ||
        ::fstat(static_cast<int>(number), &st) != 0 || device_of(st) != pins.store_device) {
      continue;
    }
    if (inode_of(st) == pins.lease_inode) ++count.lease;
    if (inode_of(st) == root_inode && S_ISDIR(st.st_mode)) ++count.root;
    if (inode_of(st) == pins.active_inode && S_ISDIR(st.st_mode)) ++count.active;
  }
  require(errno == 0, "finish_self_lease_scan_failed");
  return count;
}

}  // namespace

void prove_store_lease(uint64_t root_inode, const BuildPins& pins) {
  const bool active_removed = store_guard().active_directory_removed;
  verify_file_pin(kLockPath, pins.lease_inode, 0, sha256_hex(""), pins);
  verify_directory_pin(kStoreRootPath, root_inode, pins);
  if (!active_removed) verify_directory_pin(kActivePath, pins.active_inode, pins);

  const StoreDescriptorCount count = count_own_store_descriptors(root_inode, pins);
  require(count.lease == 1 && count.root == 1 && count.active == (active_removed ? 0 : 1),
          "finish_exact_store_held_root_active_or_lease_fd_unproven");

  // flock locks belong to open file descriptions: a new one conflicts with
  // the store's lock, where a duplicate of its descriptor would not.
  const UniqueFd probe = open_anchored(kLockPath, false, O_RDWR);
  const bool taken = ::flock(probe.get(), LOCK_EX | LOCK_NB) == 0;
  require(!taken && errno == EWOULDBLOCK, "finish_store_lease_not_held");
  struct stat st;
  require(::fstat(probe.get(), &st) == 0, "fstat_failed");

  const std::string locks = read_kernel_stream(kProcLocksPath, kLocksMaxBytes);
  // A POSIX or open-file-description lock, or a lease, of another process
  // conflicts with nothing a flock probe can see, yet it means the agent
  // believes it holds the store.
  require(own_flock_is_the_only_lock(locks, lock_key(device_of(st), inode_of(st)),
                                     std::to_string(::getpid())),
          "finish_store_kernel_lease_owner_unproven");
}

}  // namespace quarry781
