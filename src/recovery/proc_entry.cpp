#include "recovery/proc_entry.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "base/error.h"
#include "fs/fs_type.h"
#include "fs/read_to_end.h"
#include "fs/unique_fd.h"
#include "recovery/proc_gone.h"
#include "recovery/proc_names.h"

namespace quarry781 {
namespace {

bool is_allowed_entry(const char* name) {
  for (const char* allowed : kProcEntryNames) {
    if (std::strcmp(name, allowed) == 0) return true;
  }
  return false;
}

// The opened file must be the one the name denotes (same device and inode,
// all 64 bits), a regular file of one link, on procfs, writable by nobody,
// and of the procfs instance that belongs to this device's PID namespace:
// a bind mount or an overmounted /proc cannot stand in for it.
bool is_genuine_proc_file(const struct stat& opened, bool procfs, const struct stat& named,
                          uint32_t proc_device) {
  const uint64_t device = static_cast<uint64_t>(opened.st_dev);
  return static_cast<uint64_t>(opened.st_dev) == static_cast<uint64_t>(named.st_dev) &&
         static_cast<uint64_t>(opened.st_ino) == static_cast<uint64_t>(named.st_ino) &&
         S_ISREG(opened.st_mode) && opened.st_nlink == 1 && procfs &&
         (opened.st_mode & 0222) == 0 && (device >> 32) == 0 &&
         static_cast<uint32_t>(device) == proc_device;
}

}  // namespace

void require_proc(bool ok, const char* token) {
  if (ok) return;
  if (proc_task_gone(errno)) throw quarry781_recovery::ProcGone();
  // Out of descriptors is no /proc error: said as what it is.
  require(errno != EMFILE && errno != ENFILE, "recovery_descriptor_limit_reached");
  throw Error(token);
}

namespace {

std::string read_genuine_proc_file(int dir_fd, const char* name, uint32_t proc_device,
                                   uint32_t max) {
  const UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  // The kernel refuses the mountinfo of a task whose namespaces are already
  // released, on its way to becoming a zombie, with EINVAL: a disappearance
  // like ENOENT, which the caller confirms.
  if (!fd.valid() && errno == EINVAL && std::strcmp(name, "mountinfo") == 0) {
    throw quarry781_recovery::ProcGone();
  }
  require_proc(fd.valid(), "open_recovery_proc_stream_failed");

  constexpr char kStatFailed[] = "recovery_proc_metadata_stat_failed";
  struct stat opened;
  require_proc(::fstat(fd.get(), &opened) == 0, kStatFailed);
  const FsTypeAnswer procfs = fd_is_fs_type(fd.get(), kProcSuperMagic);
  require_proc(procfs != FsTypeAnswer::Unknown, kStatFailed);
  struct stat named;
  require_proc(::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0, kStatFailed);
  require(is_genuine_proc_file(opened, procfs == FsTypeAnswer::Yes, named, proc_device),
          "recovery_proc_stream_metadata_invalid");

  BoundedText text = read_text_to_end(fd.get(), max);
  // The read's errno, for require_proc to judge.
  errno = text.error;
  require_proc(text.end != TextEnd::Failed, "recovery_proc_read_failed");
  require(text.end == TextEnd::Whole, "recovery_proc_stream_size_exceeded");
  return std::move(text.content);
}

}  // namespace

std::string read_proc_entry(int dir_fd, const char* name, uint32_t proc_device, uint32_t max) {
  require(is_allowed_entry(name), "recovery_proc_entry_not_allowed");
  return read_genuine_proc_file(dir_fd, name, proc_device, max);
}

std::string read_proc_fdinfo(int fdinfo_fd, const std::string& name, uint32_t proc_device,
                             uint32_t max) {
  require(is_decimal_name(name), "recovery_proc_entry_not_allowed");
  return read_genuine_proc_file(fdinfo_fd, name.c_str(), proc_device, max);
}

}  // namespace quarry781
