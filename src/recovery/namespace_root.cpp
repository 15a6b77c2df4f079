#include "recovery/namespace_root.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/error.h"
#include "env/ext4_super.h"
#include "fs/bounded_child.h"
#include "fs/fs_type.h"
#include "fs/unique_fd.h"
#include "recovery/proc_entry.h"
#include "recovery/system_device_aliases.h"

namespace quarry781 {
namespace {

constexpr char kViewFailed[] = "recovery_namespace_root_view_failed";
constexpr uint32_t kVerdictMagic = 0x4e535631;  // "NSV1"
constexpr uint32_t kViewKind = 0;
constexpr uint32_t kMaxBound = 4096;     // nsfs mounts of mount namespaces in one view
constexpr uint32_t kMaxTokenBytes = 96;  // a bare refusal token
constexpr long kChildTimeoutMs = 10000;  // a view takes milliseconds
constexpr size_t kHeaderBytes = 4 * sizeof(uint32_t);
constexpr size_t kMaxVerdictBytes = kHeaderBytes + kMaxBound * sizeof(uint64_t);

// The verdict is a header (magic, kind, exposing count, payload count) and
// its payload: the bound namespace inodes of a view.
void put_u32(std::string& out, uint32_t value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

uint32_t get_u32(const std::string& in, size_t at) {
  uint32_t value;
  std::memcpy(&value, in.data() + at, sizeof value);
  return value;
}

bool is_token(const std::string& text) {
  if (text.empty() || text.size() > kMaxTokenBytes || text.find("recovery_") == std::string::npos)
    return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return text[0] >= 'a' && text[0] <= 'z';
}

std::string encode_view(const NamespaceRootView& view) {
  require(view.bound_namespaces.size() <= kMaxBound, "recovery_namespace_mount_invalid");
  std::string out;
  put_u32(out, kVerdictMagic);
  put_u32(out, kViewKind);
  put_u32(out, view.exposing);
  put_u32(out, static_cast<uint32_t>(view.bound_namespaces.size()));
  for (const uint64_t inode : view.bound_namespaces)
    out.append(reinterpret_cast<const char*>(&inode), sizeof inode);
  return out;
}

// The verdict as the child wrote it: accepted only whole and well formed.
NamespaceRootView decode_verdict(const std::string& verdict) {
  require(verdict.size() >= kHeaderBytes && get_u32(verdict, 0) == kVerdictMagic, kViewFailed);
  const uint32_t kind = get_u32(verdict, 4);
  const uint32_t count = get_u32(verdict, 12);
  require(kind == kViewKind && count <= kMaxBound &&
              verdict.size() == kHeaderBytes + count * sizeof(uint64_t),
          kViewFailed);
  NamespaceRootView view;
  view.exposing = get_u32(verdict, 8);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t inode;
    std::memcpy(&inode, verdict.data() + kHeaderBytes + i * sizeof inode, sizeof inode);
    view.bound_namespaces.push_back(inode);
  }
  return view;
}

// The file-system id the system partition's ext super-block gives statfs.
struct SystemFsid {
  uint32_t words[2] = {0, 0};
};

SystemFsid pinned_fsid(const BuildPins& pins) {
  SystemFsid fsid;
  require(ext4_fsid_of_uuid(pins.system_fs_uuid, fsid.words), "recovery_system_fs_uuid_invalid");
  return fsid;
}

// Whether the file system of fd is an ext file system carrying the system
// partition's UUID. The kernel derives an ext file system's statfs id from
// the UUID of its super-block (on the target's kernels too).
bool carries_system_fs(int fd, const SystemFsid& system) {
  struct statfs fs;
  require(::fstatfs(fd, &fs) == 0, "recovery_block_mount_unidentified");
  static_assert(sizeof fs.f_fsid == sizeof system.words, "fsid is two 32-bit words");
  uint32_t words[2];
  std::memcpy(words, &fs.f_fsid, sizeof words);
  return is_fs_type(fs, kExt4SuperMagic) && words[0] == system.words[0] &&
         words[1] == system.words[1];
}

// Opens the mount point of a line beneath the namespace's root and proves
// that what opened is that mount's file system: a directory or regular
// file (nothing is opened that could act on a device) on the line's device.
// A mount covered by another one cannot be reached so: invalid when the
// caller allows that, refused otherwise.
UniqueFd open_mount(int root_fd, const std::string& mount_point, const std::string& device,
                    bool covered_allowed = false) {
  const std::string relative = mount_point_below_root(mount_point);
  struct stat named;
  const bool reachable = ::fstatat(root_fd, relative.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                         (S_ISDIR(named.st_mode) || S_ISREG(named.st_mode));
  if (!reachable && covered_allowed) return UniqueFd();
  require(reachable, "recovery_block_mount_unidentified");
  UniqueFd fd(::openat(root_fd, relative.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened;
  require(fd.valid() && ::fstat(fd.get(), &opened) == 0, "recovery_block_mount_unidentified");
  if (device_number_text(static_cast<uint64_t>(opened.st_dev)) == device) return fd;
  require(covered_allowed, "recovery_block_mount_unidentified");
  return UniqueFd();
}

// The system partition must carry the pinned file system, and no other
// block device mounted in the namespace may carry it: a loop device over
// the partition or over its image is a second, writable way to it. A
// mount of the system partition that another covers (a read-only tmpfs
// over /system) is judged by its mountinfo line alone, which names its
// device, type and options; a second device must be reached to be told.
void require_no_system_alias(const BuildPins& pins, int root_fd,
                             const MountinfoFindings& findings) {
  const SystemFsid system = pinned_fsid(pins);
  const std::string system_device = device_number_text(pins.system_block_rdev);
  for (const std::string& mount_point : findings.exposing) {
    const UniqueFd fd = open_mount(root_fd, mount_point, system_device, true);
    if (!fd.valid()) continue;
    require(carries_system_fs(fd.get(), system), "recovery_system_fs_uuid_changed");
  }
  for (const BlockMount& mount : findings.block_mounts) {
    const UniqueFd fd = open_mount(root_fd, mount.mount_point, mount.device);
    require(!carries_system_fs(fd.get(), system), "recovery_system_fs_second_device");
  }
}

bool same_node(const struct stat& a, const struct stat& b) {
  return static_cast<uint64_t>(a.st_dev) == static_cast<uint64_t>(b.st_dev) &&
         static_cast<uint64_t>(a.st_ino) == static_cast<uint64_t>(b.st_ino);
}

// Whether ns_fd is the mount namespace this process is in.
bool is_own_namespace(int proc_fd, int ns_fd) {
  struct stat target;
  struct stat own;
  require(::fstat(ns_fd, &target) == 0 && ::fstatat(proc_fd, "self/ns/mnt", &own, 0) == 0,
          kViewFailed);
  return same_node(target, own);
}

// The program's own namespace is proven in the program itself, without
// setns, which needs CAP_SYS_ADMIN over the user namespace owning the
// namespace even when the caller is in it already (a root inside a user
// namespace, as on the simulated device, lacks it), and without a fork.
// The root and working directory are changed for the view and restored on
// every way out.
class OwnRootVisit {
 public:
  OwnRootVisit()
      : root_(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
        cwd_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    require(root_.valid() && cwd_.valid(), "recovery_namespace_not_enterable");
  }
  OwnRootVisit(const OwnRootVisit&) = delete;
  OwnRootVisit& operator=(const OwnRootVisit&) = delete;
  ~OwnRootVisit() {
    // A process left with another root must not go on to act.
    if (!restored_ && !put_back()) std::abort();
  }

  // A chroot into a directory below the current root leaves the working
  // directory outside the new root; from there ".." climbs to the
  // namespace's root mount and stays there, on the topmost mount stacked
  // on it, as setns would place a caller. A chroot there makes it the root.
  void climb(int proc_fd) {
    require(::fchdir(proc_fd) == 0 && ::chroot(".") == 0 && ::fchdir(root_.get()) == 0,
            "recovery_namespace_not_enterable");
    struct stat here;
    require(::stat(".", &here) == 0, "recovery_namespace_not_enterable");
    // A path holds at most 2048 components.
    for (int step = 0; step < 4096; ++step) {
      struct stat up;
      require(::chdir("..") == 0 && ::stat(".", &up) == 0, "recovery_namespace_not_enterable");
      if (same_node(here, up)) {
        require(::chroot(".") == 0, "recovery_namespace_not_enterable");
        return;
      }
      here = up;
    }
    throw Error("recovery_namespace_not_enterable");
  }

  void restore() {
    require(put_back(), "recovery_namespace_root_not_restored");
    restored_ = true;
  }

 private:
  bool put_back() {
    return ::fchdir(root_.get()) == 0 && ::chroot(".") == 0 && ::fchdir(cwd_.get()) == 0;
  }

  UniqueFd root_;
  UniqueFd cwd_;
  bool restored_ = false;
};

// At the namespace's root: its view, checked.
NamespaceRootView view_at_root(const TaskContext& context, int proc_fd) {
  const UniqueFd root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // "self" is this process in the procfs instance the walk reads.
  const UniqueFd self(::openat(proc_fd, "self", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  require(root.valid() && self.valid(), kViewFailed);
  require_proc_directory(context, self.get());
  const MountinfoFindings findings = check_mount_view(context, self.get(), root.get(), true);
  require_no_system_alias(context.pins, root.get(), findings);
  NamespaceRootView view;
  view.exposing = static_cast<uint32_t>(findings.exposing.size());
  view.bound_namespaces = findings.bound_namespaces;
  view.kernel_views_covered = !findings.kernel_view_covers.empty();
  return view;
}

// The /proc of the namespace's root, proven the walk's procfs instance.
UniqueFd open_root_proc(const TaskContext& context) {
  UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  require(proc.valid() && ::fstat(proc.get(), &st) == 0 &&
              fd_is_fs_type(proc.get(), kProcSuperMagic) == FsTypeAnswer::Yes &&
              static_cast<uint64_t>(st.st_dev) == context.proc_dev,
          "recovery_kernel_view_covered");
  return proc;
}

NamespaceRootView view_of_own_namespace(const TaskContext& context, int proc_fd) {
  OwnRootVisit visit;
  visit.climb(proc_fd);
  NamespaceRootView view = view_at_root(context, proc_fd);
  // Loop devices and holders are the kernel's, not a namespace's: proven
  // once, where the device's /proc, /dev/block and /sys are found, and
  // only while nothing covers a file or directory of those views there.
  require(!view.kernel_views_covered, "recovery_kernel_view_covered");
  const UniqueFd root_proc = open_root_proc(context);
  require_no_system_device_alias(context.pins, root_proc.get(),
                                 static_cast<uint32_t>(context.proc_dev));
  view.device_aliases_proven = true;
  visit.restore();
  return view;
}

// In the child: setns puts it at the namespace's root.
NamespaceRootView view_from_root(const TaskContext& context, int proc_fd, int ns_fd) {
  // The system call itself: bionic declares setns() only from API 21.
  require(::syscall(SYS_setns, ns_fd, CLONE_NEWNS) == 0, "recovery_namespace_not_enterable");
  return view_at_root(context, proc_fd);
}

}  // namespace

std::vector<std::string> system_devices_at_own_root(const BuildPins& pins, int proc_fd) {
  OwnRootVisit visit;
  visit.climb(proc_fd);
  std::vector<std::string> numbers = system_block_numbers(pins);
  visit.restore();
  return numbers;
}

NamespaceRootView prove_namespace_from_root(const TaskContext& context, int proc_fd, int ns_fd) {
  if (is_own_namespace(proc_fd, ns_fd)) return view_of_own_namespace(context, proc_fd);
  // The child reads and judges only; its one output is the verdict. A
  // refusal it gives is taken only as a bare token.
  const ChildResult child =
      run_bounded_child([&] { return encode_view(view_from_root(context, proc_fd, ns_fd)); },
                        kChildTimeoutMs, kMaxVerdictBytes);
  if (child.kind == ChildResult::Kind::Refused) {
    throw Error(is_token(child.text) ? child.text : std::string(kViewFailed));
  }
  require(child.kind == ChildResult::Kind::Done, kViewFailed);
  return decode_verdict(child.text);
}

}  // namespace quarry781
