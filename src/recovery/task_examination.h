// The examination of one task of the recovery namespace proof: what it sees
// and holds, read through its directory under /proc and proven unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "build_pins/build_pins.h"
#include "fs/file_identity.h"
#include "fs/unique_fd.h"
#include "recovery/mount_exposure.h"

namespace quarry781 {

// A (device, inode) pair: a mount namespace or a directory.
struct NodeIdentity {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator<(const NodeIdentity& other) const {
    return dev != other.dev ? dev < other.dev : ino < other.ino;
  }
  bool operator==(const NodeIdentity& other) const { return dev == other.dev && ino == other.ino; }
};

// What the whole walk shares with each task's examination.
struct TaskContext {
  const BuildPins& pins;
  const std::vector<FileIdentity>& forbidden;
  uint64_t proc_dev = 0;  // st_dev of /proc, all 64 bits
  // The system block device and, when it is a partition, its disk, as
  // "major:minor": no task may hold either open for writing.
  std::vector<std::string> system_devices;
  // The device of the kernel's anonymous inodes (an eventfd's st_dev):
  // fanotify groups are among them.
  uint64_t anon_inode_dev = 0;
};

// One task, examined to the end.
struct TaskView {
  NodeIdentity mount_namespace;
  UniqueFd namespace_fd;                      // its ns/mnt, open
  bool rooted = false;                        // its root opened (false only for kernel threads)
  uint32_t exposing = 0;                      // exposing mounts in its view
  std::vector<uint64_t> bound_namespaces;     // inodes of mount namespaces bound by nsfs mounts
  std::vector<NodeIdentity> held_namespaces;  // mount namespaces open in its descriptor table
};

// The mountinfo of the /proc directory task_fd, checked line by line, with
// every exposing mount point proven read-only through root_fd (a task's
// root, or a namespace's). Throws Error or ProcGone.
MountinfoFindings check_mount_view(const TaskContext& context, int task_fd, int root_fd,
                                   bool block_mounts = false);

// A mount point of a mountinfo line as a path relative to the root.
std::string mount_point_below_root(const std::string& mount_point);

// Examines the task whose /proc directory is task_fd (tid its name).
// Throws ProcGone when a lookup finds the task gone, Error otherwise.
TaskView examine_task(const TaskContext& context, int task_fd, const std::string& tid);

// After ProcGone: whether the task is really gone, dead, a zombie or
// exiting, by a fresh look at its name in tasks_fd and at its stat through
// its still open directory. Throws "recovery_disappearance_check_failed".
bool task_has_vanished(const TaskContext& context, int tasks_fd, int task_fd,
                       const std::string& tid);

// Throws "recovery_proc_process_not_procfs" unless fd is a directory of the
// /proc instance.
void require_proc_directory(const TaskContext& context, int fd);

}  // namespace quarry781
