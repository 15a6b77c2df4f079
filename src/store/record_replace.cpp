#include "store/record_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/device_paths.h"
#include "fs/unique_fd.h"
#include "fs/write_fully.h"
#include "store/guarded_mutations.h"
#include "store/store_stat.h"

namespace quarry781 {
namespace {

// A leftover pending record is left to the guard, which never lets one go:
// a half-made change of phase stays visible and blocks the next one.
bool clear_leftover_pending(int active_fd, const BuildPins& pins) {
  struct stat st;
  if (::fstatat(active_fd, kPendingName, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!is_private_store_file(st)) return false;
  return guarded_unlinkat(active_fd, kPendingName, 0, pins) == 0;
}

}  // namespace

bool replace_record_durably(int active_fd, const std::string& text, const BuildPins& pins) {
  if (!clear_leftover_pending(active_fd, pins)) return false;
  const UniqueFd pending(guarded_openat(
      active_fd, kPendingName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600, pins));
  if (!pending.valid()) return false;
  if (!write_fully(pending.get(), text) || ::fsync(pending.get()) != 0) return false;
  if (guarded_renameat(active_fd, kPendingName, active_fd, kRecordName, pins) != 0) return false;
  // The rename is durable only once the directory is synced.
  return ::fsync(active_fd) == 0;
}

}  // namespace quarry781
