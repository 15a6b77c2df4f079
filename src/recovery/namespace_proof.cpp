#include "recovery/namespace_proof.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "base/error.h"
#include "fs/bounded_child.h"
#include "fs/dir_entries.h"
#include "fs/fs_type.h"
#include "fs/unique_fd.h"
#include "kernel_text/decimal.h"
#include "kernel_text/text_tokens.h"
#include "recovery/namespace_root.h"
#include "recovery/proc_entry.h"
#include "recovery/proc_gone.h"
#include "recovery/proc_names.h"
#include "recovery/task_examination.h"

namespace quarry781 {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// What the walk has found so far. One descriptor of every namespace seen
// stays open until the proof ends, so that no namespace inode is freed and
// reused by another namespace while the walk runs.
struct Walk {
  std::map<NodeIdentity, UniqueFd> namespaces;
  std::set<NodeIdentity> proven;
  std::set<NodeIdentity> held;         // mount namespaces open in some descriptor table
  std::set<uint64_t> bound;            // inodes of mount namespaces bound by nsfs mounts
  bool device_aliases_proven = false;  // from the process's own namespace
  NamespaceProofResult result;
};

uint64_t require_procfs_root(int proc_fd) {
  struct stat st;
  require(::fstat(proc_fd, &st) == 0 &&
              fd_is_fs_type(proc_fd, kProcSuperMagic) == FsTypeAnswer::Yes && st.st_uid == 0 &&
              S_ISDIR(st.st_mode),
          "recovery_proc_root_not_procfs");
  return static_cast<uint64_t>(st.st_dev);
}

// The device of the kernel's anonymous inodes, as an eventfd of our own
// shows it: descriptors of fanotify groups have it.
uint64_t anon_inode_device() {
  const UniqueFd probe(::eventfd(0, EFD_CLOEXEC));
  struct stat st;
  require(probe.valid() && ::fstat(probe.get(), &st) == 0 && (st.st_mode & S_IFMT) == 0,
          "recovery_anon_inode_device_unknown");
  return static_cast<uint64_t>(st.st_dev);
}

void record(Walk& walk, TaskView view) {
  if (view.rooted) walk.result.exposing_mount_count += view.exposing;
  walk.held.insert(view.held_namespaces.begin(), view.held_namespaces.end());
  walk.bound.insert(view.bound_namespaces.begin(), view.bound_namespaces.end());
  walk.namespaces.emplace(view.mount_namespace, std::move(view.namespace_fd));
}

// Whether the task was examined to the end; false when it vanished.
bool prove_task(const TaskContext& context, Walk& walk, int tasks_fd, const std::string& tid) {
  const UniqueFd task(::openat(tasks_fd, tid.c_str(), kDirectoryFlags));
  if (!task.valid()) {
    require(proc_task_gone(errno), "recovery_proc_process_open_failed");
    return false;
  }
  try {
    record(walk, examine_task(context, task.get(), tid));
    return true;
  } catch (const quarry781_recovery::ProcGone&) {
    if (!task_has_vanished(context, tasks_fd, task.get(), tid)) throw;
    return false;
  }
}

// Every task of the process: a thread may have its own mount namespace,
// root and descriptor table, and a process whose first thread has exited
// shows as a zombie while its other threads live on.
void prove_process(const TaskContext& context, Walk& walk, int proc_fd, const std::string& pid) {
  const UniqueFd process(::openat(proc_fd, pid.c_str(), kDirectoryFlags));
  if (!process.valid()) {
    require(proc_task_gone(errno), "recovery_proc_process_open_failed");
    return;
  }
  require_proc_directory(context, process.get());
  // The task list goes with the last task: ENOENT means the process is reaped.
  const UniqueFd tasks(::openat(process.get(), "task", kDirectoryFlags));
  if (!tasks.valid()) {
    require(proc_task_gone(errno), "recovery_proc_process_open_failed");
    return;
  }
  require_proc_directory(context, tasks.get());
  DirEntries stream = DirEntries::listing_of(tasks.get());
  if (!stream.valid()) {
    require(proc_task_gone(errno), "recovery_proc_enumeration_failed");
    return;
  }
  bool examined = false;
  std::string tid;
  while (stream.next_name(tid)) {
    if (is_decimal_name(tid) && prove_task(context, walk, tasks.get(), tid)) examined = true;
  }
  require(errno == 0 || proc_task_gone(errno), "recovery_proc_enumeration_error");
  if (examined) ++walk.result.process_count;
}

// Every namespace seen is entered and proven from its own root; its
// descriptor, opened and identified while a member was examined, is the
// one entered, so a reused pid cannot switch the namespace.
void prove_from_roots(const TaskContext& context, Walk& walk, int proc_fd) {
  for (const auto& entry : walk.namespaces) {
    const NamespaceRootView view = prove_namespace_from_root(context, proc_fd, entry.second.get());
    walk.proven.insert(entry.first);
    walk.device_aliases_proven = walk.device_aliases_proven || view.device_aliases_proven;
    walk.bound.insert(view.bound_namespaces.begin(), view.bound_namespaces.end());
  }
}

bool all_proven(const Walk& walk) {
  for (const auto& entry : walk.namespaces) {
    if (walk.proven.count(entry.first) == 0) return false;
  }
  return true;
}

bool proven_inode(const Walk& walk, uint64_t inode) {
  for (const NodeIdentity& proven : walk.proven) {
    if (proven.ino == inode) return true;
  }
  return false;
}

void require_references_proven(const Walk& walk) {
  for (const NodeIdentity& held : walk.held) {
    require(walk.proven.count(held) != 0, "recovery_namespace_descriptor_without_proven_member");
  }
  for (const uint64_t inode : walk.bound) {
    require(proven_inode(walk, inode), "recovery_namespace_mount_without_proven_member");
  }
}

// The walk, in the child. The child is a fork of the program: its own
// process directory is left out (the program's, the same namespaces and
// root and a superset of its descriptors, is examined).
NamespaceProofResult walk_from_child(const std::vector<FileIdentity>& forbidden,
                                     const BuildPins& pins) {
  const UniqueFd proc(::open("/proc", kDirectoryFlags));
  require(proc.valid(), "recovery_proc_root_open_failed");
  const uint64_t proc_dev = require_procfs_root(proc.get());
  const TaskContext context{pins, forbidden, proc_dev, system_devices_at_own_root(pins, proc.get()),
                            anon_inode_device()};
  DirEntries processes = DirEntries::listing_of(proc.get());
  require(processes.valid(), "recovery_proc_enumeration_failed");

  const std::string walker = std::to_string(static_cast<long>(::getpid()));
  Walk walk;
  std::string name;
  while (processes.next_name(name)) {
    if (is_decimal_name(name) && name != walker) prove_process(context, walk, proc.get(), name);
  }
  require(errno == 0, "recovery_proc_enumeration_error");
  prove_from_roots(context, walk, proc.get());
  require(processes.close() && !walk.proven.empty() && walk.result.exposing_mount_count != 0 &&
              walk.device_aliases_proven,
          "recovery_namespace_proof_incomplete");
  require(all_proven(walk), "recovery_rootless_namespace_lacks_proven_representative");
  require_references_proven(walk);
  walk.result.namespace_count = static_cast<uint32_t>(walk.proven.size());
  return walk.result;
}

std::string encode_counts(const NamespaceProofResult& result) {
  return std::to_string(result.process_count) + " " + std::to_string(result.namespace_count) + " " +
         std::to_string(result.exposing_mount_count);
}

NamespaceProofResult decode_counts(const std::string& text) {
  const std::vector<std::string> fields = split_pieces(text, ' ');
  uint64_t values[3] = {0, 0, 0};
  require(fields.size() == 3, "recovery_proof_child_failed");
  for (size_t i = 0; i < 3; ++i) {
    require(parse_decimal_u64(fields[i], values[i]) && values[i] <= 0xffffffffu,
            "recovery_proof_child_failed");
  }
  NamespaceProofResult result;
  result.process_count = static_cast<uint32_t>(values[0]);
  result.namespace_count = static_cast<uint32_t>(values[1]);
  result.exposing_mount_count = static_cast<uint32_t>(values[2]);
  return result;
}

}  // namespace

// A task whose descriptor, root or loop device leads to a file system that
// never answers (a FUSE daemon stopped) makes the walk wait with it: the
// walk runs in a child killed at the deadline, and the proof refuses.
NamespaceProofResult prove_recovery_namespaces(const std::vector<FileIdentity>& forbidden,
                                               const BuildPins& pins) {
  const ChildResult walk =
      run_bounded_child([&] { return encode_counts(walk_from_child(forbidden, pins)); },
                        kProofDeadlineMs, kProofAnswerMaxBytes);
  require(walk.kind != ChildResult::Kind::Overran, "recovery_proof_timed_out");
  require(walk.kind != ChildResult::Kind::Broken, "recovery_proof_child_failed");
  if (walk.kind == ChildResult::Kind::Refused) throw Error(walk.text);
  return decode_counts(walk.text);
}

}  // namespace quarry781
