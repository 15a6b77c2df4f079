#include "recovery/task_examination.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "base/error.h"
#include "fs/dir_entries.h"
#include "fs/fs_type.h"
#include "kernel_text/namespace_name.h"
#include "kernel_text/proc_stat.h"
#include "kernel_text/proc_text.h"
#include "recovery/mount_exposure.h"
#include "recovery/proc_entry.h"
#include "recovery/proc_gone.h"
#include "recovery/proc_names.h"

namespace quarry781 {
namespace {

constexpr uint32_t kStatBound = 8192;
constexpr uint32_t kMountinfoBound = 2097152;
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr uint32_t kFdinfoBound = 65536;

NodeIdentity identity_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Following a link of a task that has just been reaped (its executable,
// root, namespace or a descriptor) fails with EACCES, not ENOENT: the kernel
// finds no task to check the access against. Such a failure is taken for a
// disappearance, which the caller confirms with a fresh look; a live task
// that really refused access fails that look.
void require_link(bool ok, const char* token) {
  if (!ok && errno == EACCES) throw quarry781_recovery::ProcGone();
  require_proc(ok, token);
}

std::string read_stat(const TaskContext& context, int task_fd) {
  return read_proc_entry(task_fd, "stat", static_cast<uint32_t>(context.proc_dev), kStatBound);
}

// Kernel threads and exiting tasks have no executable; any other failure
// leaves the task unidentified.
void require_allowed_executable(const TaskContext& context, int task_fd) {
  struct stat st;
  if (::fstatat(task_fd, "exe", &st, 0) != 0) {
    if (errno == EACCES) throw quarry781_recovery::ProcGone();
    require(proc_task_gone(errno), "recovery_executable_identity_unavailable");
    return;
  }
  const NodeIdentity running = identity_of(st);
  for (const FileIdentity& forbidden : context.forbidden) {
    require(!(running == NodeIdentity{forbidden.dev, forbidden.ino}),
            "recovery_original_installer_or_bootstrap_still_alive");
  }
}

void check_view(const TaskContext& context, int task_fd, int root_fd, TaskView& view) {
  MountinfoFindings findings = check_mount_view(context, task_fd, root_fd);
  view.exposing = static_cast<uint32_t>(findings.exposing.size());
  view.bound_namespaces = std::move(findings.bound_namespaces);
}

// Reads the descriptor's fdinfo; false when it is gone since it was listed
// (the task's rechecks tell whether the task is).
bool read_fdinfo(const TaskContext& context, int task_fd, UniqueFd& fdinfo, const std::string& name,
                 std::string& text) {
  if (!fdinfo.valid()) {
    fdinfo = UniqueFd(::openat(task_fd, "fdinfo", kDirectoryFlags));
    require_link(fdinfo.valid(), "recovery_descriptor_table_unavailable");
    require_proc_directory(context, fdinfo.get());
  }
  try {
    text =
        read_proc_fdinfo(fdinfo.get(), name, static_cast<uint32_t>(context.proc_dev), kFdinfoBound);
    return true;
  } catch (const quarry781_recovery::ProcGone&) {
    return false;
  }
}

// A descriptor of the system block device (or of its disk) opened for
// writing writes the partition's blocks beneath every read-only mount: the
// target's kernels take such writes even while the partition is mounted.
// The access mode is the open file description's, which fdinfo shows.
void require_not_writing_system_device(const TaskContext& context, int task_fd, UniqueFd& fdinfo,
                                       const std::string& name, const struct stat& st) {
  if (!S_ISBLK(st.st_mode)) return;
  const std::string number = device_number_text(static_cast<uint64_t>(st.st_rdev));
  bool system = false;
  for (const std::string& device : context.system_devices)
    system = system || device == number;
  if (!system) return;
  uint32_t flags = 0;
  std::string text;
  if (!read_fdinfo(context, task_fd, fdinfo, name, text)) return;
  require(parse_fdinfo_flags(text, flags), "recovery_descriptor_flags_invalid");
  require((flags & O_ACCMODE) == O_RDONLY, "recovery_system_device_open_for_write");
}

// A fanotify group marking the data partition, a file on it or any mount
// receives, for every open of a marked file (this run's own among them), an
// event with a new descriptor of that file: a reference to the store's
// files that no census counts, handed over after their removal. A mount
// mark's mount is named only by its id, so every mount mark refuses.
void require_no_fanotify_on_data(const TaskContext& context, int fds_fd, int task_fd,
                                 UniqueFd& fdinfo, const std::string& name) {
  char link[64];
  const ssize_t length = ::readlinkat(fds_fd, name.c_str(), link, sizeof link);
  if (length < 0) {
    if (errno == EACCES) throw quarry781_recovery::ProcGone();
    require(proc_task_gone(errno), "recovery_descriptor_stat_failed");
    return;
  }
  if (std::string(link, static_cast<size_t>(length)) != "anon_inode:[fanotify]") return;
  std::string text;
  if (!read_fdinfo(context, task_fd, fdinfo, name, text)) return;
  std::vector<FanotifyMark> marks;
  require(parse_fanotify_marks(text, marks), "recovery_descriptor_flags_invalid");
  const uint64_t data = context.pins.store_device;
  const uint32_t data_sdev = (static_cast<uint32_t>(major(data)) << 20) | minor(data);
  for (const FanotifyMark& mark : marks) {
    require(mark.kind != FanotifyMark::Kind::Mount && mark.sdev != data_sdev,
            "recovery_fanotify_marks_data");
  }
}

// A mount namespace outlives its last member while a descriptor of it is
// open, and can be entered again through it. Namespace descriptors are
// recognised by their file system (that of the task's own ns/mnt); their
// link text names the type, except for one opened through a bind mount,
// whose type is unknown and which is taken for a mount namespace. Where
// namespace files live on procfs itself (before nsfs), only the typed link
// text can tell.
void collect_held_namespaces(const TaskContext& context, int task_fd, TaskView& view) {
  const UniqueFd fds(::openat(task_fd, "fd", kDirectoryFlags));
  require_link(fds.valid(), "recovery_descriptor_table_unavailable");
  DirEntries stream = DirEntries::listing_of(fds.get());
  require_link(stream.valid(), "recovery_descriptor_table_unavailable");
  UniqueFd fdinfo;  // opened at the first descriptor of the system device
  std::string name;
  while (stream.next_name(name)) {
    if (!is_decimal_name(name)) continue;
    struct stat st;
    if (::fstatat(fds.get(), name.c_str(), &st, 0) != 0) {
      // Closed meanwhile; a task that ended shows in the rechecks.
      if (errno == EACCES) throw quarry781_recovery::ProcGone();
      require(proc_task_gone(errno), "recovery_descriptor_stat_failed");
      continue;
    }
    require_not_writing_system_device(context, task_fd, fdinfo, name, st);
    if (static_cast<uint64_t>(st.st_dev) == context.anon_inode_dev && (st.st_mode & S_IFMT) == 0)
      require_no_fanotify_on_data(context, fds.get(), task_fd, fdinfo, name);
    if (static_cast<uint64_t>(st.st_dev) != view.mount_namespace.dev) continue;
    char link[128];
    const ssize_t length = ::readlinkat(fds.get(), name.c_str(), link, sizeof link);
    if (length < 0) {
      if (errno == EACCES) throw quarry781_recovery::ProcGone();
      require(proc_task_gone(errno), "recovery_descriptor_stat_failed");
      continue;
    }
    const std::string text(link, static_cast<size_t>(length));
    // "<type>:[<inode>]": the link text of a namespace opened through /proc.
    NamespaceName namespace_name;
    const bool typed = parse_namespace_name(text, namespace_name);
    if (typed && namespace_name.type != kMountNamespaceType) continue;
    if (!typed && view.mount_namespace.dev == context.proc_dev) continue;
    view.held_namespaces.push_back(identity_of(st));
  }
  // A descriptor list read fails with ENOENT once the task has ended.
  require(errno == 0 || proc_task_gone(errno), "recovery_descriptor_enumeration_error");
}

// The namespace by name and the start time again: the same task instance,
// still in the namespace it was examined in.
void recheck_namespace(const TaskContext& context, int task_fd, const std::string& tid,
                       const NodeIdentity& mount_namespace, uint64_t start_time) {
  struct stat st;
  require_link(::fstatat(task_fd, "ns/mnt", &st, 0) == 0, "recovery_namespace_recheck_failed");
  require(identity_of(st) == mount_namespace &&
              parse_proc_stat_starttime(read_stat(context, task_fd), tid) == start_time,
          "recovery_process_or_namespace_changed");
}

void recheck_root(int task_fd, const NodeIdentity& root) {
  struct stat st;
  require_link(::fstatat(task_fd, "root", &st, 0) == 0, "recovery_root_recheck_failed");
  require(identity_of(st) == root, "recovery_process_root_changed");
}

}  // namespace

std::string mount_point_below_root(const std::string& mount_point) {
  return mount_point == "/" ? "." : mount_point.substr(1);
}

// Every mount of the system partition in the view must be read-only in the
// mountinfo and again through the view's root: a mount stacked on top of a
// mount point shows only to statvfs.
MountinfoFindings check_mount_view(const TaskContext& context, int task_fd, int root_fd,
                                   bool block_mounts) {
  const std::string mountinfo = read_proc_entry(
      task_fd, "mountinfo", static_cast<uint32_t>(context.proc_dev), kMountinfoBound);
  MountinfoFindings findings = scan_recovery_mountinfo(mountinfo, context.pins, block_mounts);
  for (const std::string& mount_point : findings.exposing) {
    const UniqueFd fd(::openat(root_fd, mount_point_below_root(mount_point).c_str(),
                               O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct statvfs vfs;
    require(fd.valid() && ::fstatvfs(fd.get(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0,
            "recovery_mountpoint_statvfs_not_readonly");
  }
  return findings;
}

void require_proc_directory(const TaskContext& context, int fd) {
  struct stat st;
  require(::fstat(fd, &st) == 0 && fd_is_fs_type(fd, kProcSuperMagic) == FsTypeAnswer::Yes &&
              S_ISDIR(st.st_mode) && static_cast<uint64_t>(st.st_dev) == context.proc_dev,
          "recovery_proc_process_not_procfs");
}

TaskView examine_task(const TaskContext& context, int task_fd, const std::string& tid) {
  require_proc_directory(context, task_fd);
  const std::string stat = read_stat(context, task_fd);
  const uint64_t start_time = parse_proc_stat_starttime(stat, tid);
  require_allowed_executable(context, task_fd);

  TaskView view;
  view.namespace_fd = UniqueFd(::openat(task_fd, "ns/mnt", O_RDONLY | O_CLOEXEC));
  require_link(view.namespace_fd.valid(), "recovery_namespace_open_failed");
  struct stat ns;
  require(::fstat(view.namespace_fd.get(), &ns) == 0, "recovery_namespace_stat_failed");
  view.mount_namespace = identity_of(ns);

  // Following the link: the descriptor is the task's root directory.
  const UniqueFd root(::openat(task_fd, "root", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  NodeIdentity root_identity;
  if (root.valid()) {
    struct stat st;
    require(::fstat(root.get(), &st) == 0, "recovery_process_root_stat_failed");
    root_identity = identity_of(st);
    check_view(context, task_fd, root.get(), view);
    view.rooted = true;
  } else {
    if (errno == EACCES) throw quarry781_recovery::ProcGone();
    require(proc_task_gone(errno), "recovery_live_process_root_unavailable");
    // A user task without a root is taken for one that is exiting; the
    // caller decides with a fresh look.
    if (!proc_stat_is_kernel_thread(stat)) throw quarry781_recovery::ProcGone();
  }
  collect_held_namespaces(context, task_fd, view);

  recheck_namespace(context, task_fd, tid, view.mount_namespace, start_time);
  if (view.rooted) recheck_root(task_fd, root_identity);
  return view;
}

bool task_has_vanished(const TaskContext& context, int tasks_fd, int task_fd,
                       const std::string& tid) {
  struct stat st;
  if (::fstatat(tasks_fd, tid.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    require(proc_task_gone(errno), "recovery_disappearance_check_failed");
    return true;
  }
  // The name may stand for a new task by now; the open directory still
  // stands for the examined one, and its stat is gone when that task is.
  std::string stat;
  try {
    stat = read_stat(context, task_fd);
  } catch (const quarry781_recovery::ProcGone&) {
    return true;
  }
  const char state = proc_stat_state(stat);
  return state == 'X' || state == 'x' || state == 'Z' || proc_stat_is_exiting(stat);
}

}  // namespace quarry781
