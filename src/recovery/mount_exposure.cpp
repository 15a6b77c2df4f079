#include "recovery/mount_exposure.h"

#include <map>
#include <string_view>

#include "base/device_paths.h"
#include "base/error.h"
#include "fs/path_rules.h"
#include "kernel_text/mount_table.h"
#include "kernel_text/namespace_name.h"
#include "kernel_text/proc_stat.h"
#include "recovery/kernel_views.h"

namespace quarry781 {
namespace {

// The store and the stage file, as paths inside the data partition (the
// root field of a bind mount) and as the device sees them (mount points).
constexpr std::string_view kStoreInData = path_in_data(kStoreRootPath);
constexpr std::string_view kStageInData = path_in_data(kStagePath);
// The workspace holds the finish directory, where the run writes its intent
// and journal and takes what it removes.
constexpr std::string_view kWorkspaceInData = path_in_data(kWorkspaceDirectory);

// A mount of the data partition: where its root lies in the file system
// and where it is mounted.
struct DataMount {
  std::string root;
  std::string mount_point;
};

constexpr MountinfoTokens kRecoveryMountinfoTokens = {"recovery_mountinfo_invalid",
                                                      "recovery_mount_fields_invalid"};

// A mount point the proof can open again: an absolute path without an
// empty, "." or ".." component or a line feed, once the kernel's escapes
// are decoded.
bool plain_mount_point(const std::string& mount_point) {
  return mount_point == "/" || is_safe_absolute_path(mount_point);
}

std::string decoded_mount_point(std::string_view escaped) {
  std::string path;
  require(decode_mount_path(escaped, path), "recovery_mount_fields_invalid");
  return path;
}

bool is_within(std::string_view path, std::string_view top) {
  return path.substr(0, top.size()) == top &&
         (path.size() == top.size() || path[top.size()] == '/');
}

// A bind mount of the backup, the record, the active directory or the
// stage file keeps the object alive after the finish removes it, and a
// mount on one of them in another namespace is detached by the removal
// without a trace. Neither may exist anywhere. A mount at or under the
// workspace puts the finish directory on another mount than the store,
// where its journal would not outlive a reboot and the removals' renames
// into it fail; in another namespace it hides what the run writes.
bool mounts_store_object(const MountinfoFields& line, const std::string& mount_point,
                         std::string_view data_device) {
  const bool source_in_store = line.device == data_device &&
                               (is_within(line.root, kStoreInData) || line.root == kStageInData);
  const bool target_in_store = is_within(mount_point, kStoreRootPath) ||
                               mount_point == kStagePath ||
                               is_within(mount_point, kWorkspaceDirectory);
  return source_in_store || target_in_store;
}

// Where a mount's mount point lies within the data file system, when its
// parent is a mount of the data partition: the parent's root joined with
// the mount point's path below the parent's. /data bound at a second path
// makes the store reachable under names no text under /data matches; the
// parent's root names the store whatever the path.
bool mount_point_in_data(const MountinfoFields& line, const std::string& mount_point,
                         const std::map<std::string_view, DataMount>& data_mounts,
                         std::string& in_data) {
  const auto parent = data_mounts.find(line.parent_id);
  if (parent == data_mounts.end() || line.parent_id == line.mount_id) return false;
  const DataMount& below = parent->second;
  if (!is_within(mount_point, below.mount_point) && below.mount_point != "/") return false;
  const std::string rest =
      below.mount_point == "/" ? mount_point : mount_point.substr(below.mount_point.size());
  in_data = below.root == "/" ? (rest.empty() ? "/" : rest) : below.root + rest;
  return true;
}

bool is_store_path_in_data(const std::string& path) {
  return is_within(path, kStoreInData) || path == kStageInData || is_within(path, kWorkspaceInData);
}

// The data partition's mounts of a table, by mount id.
std::map<std::string_view, DataMount> data_mounts_of(const std::string& text,
                                                     std::string_view data_device) {
  std::map<std::string_view, DataMount> mounts;
  MountinfoLines lines(text, kRecoveryMountinfoTokens);
  for (MountinfoFields line; lines.next(line);) {
    if (line.device != data_device) continue;
    std::string root;
    require(decode_mount_path(line.root, root), "recovery_mount_fields_invalid");
    mounts[line.mount_id] = {root, decoded_mount_point(line.mount_point)};
  }
  return mounts;
}

// An nsfs mount of a mount namespace shows the namespace as its root,
// "mnt:[<inode>]" (no leading slash, unlike any path).
bool bound_namespace(const MountinfoFields& line, uint64_t& inode) {
  if (!begins_namespace_name(line.root, kMountNamespaceType)) return false;
  NamespaceName name;
  require(parse_namespace_name(line.root, name), "recovery_namespace_mount_invalid");
  inode = name.inode;
  return true;
}

}  // namespace

MountinfoFindings scan_recovery_mountinfo(const std::string& text, const BuildPins& pins,
                                          bool block_mounts) {
  const std::string system_device = device_number_text(pins.system_block_rdev);
  const std::string data_device = device_number_text(pins.store_device);
  const std::map<std::string_view, DataMount> data_mounts = data_mounts_of(text, data_device);
  MountinfoFindings findings;
  MountinfoLines lines(text, kRecoveryMountinfoTokens);
  for (MountinfoFields line; lines.next(line);) {
    const std::string mount_point = decoded_mount_point(line.mount_point);
    // An overlay reads its lower layers' files whatever becomes of their
    // names, and its options name the layers only as path texts: no layer
    // can be proven off the data partition.
    require(line.fs_type != "overlay" && line.fs_type != "overlayfs", "recovery_overlay_mounted");
    require(!mounts_store_object(line, mount_point, data_device), "recovery_store_object_mounted");
    std::string in_data;
    require(!(mount_point_in_data(line, mount_point, data_mounts, in_data) &&
              is_store_path_in_data(in_data)),
            "recovery_store_object_mounted");
    uint64_t inode = 0;
    if (bound_namespace(line, inode)) findings.bound_namespaces.push_back(inode);
    if (block_mounts && covers_kernel_view(line, mount_point, decoded_mount_point(line.root))) {
      findings.kernel_view_covers.push_back(mount_point);
    }
    // From the namespace's root, every path of its tree shows as the
    // namespace names it: whatever is mounted at or beneath /system (a
    // writable bind of /data over /system/lib, a tmpfs) is read-only in
    // both option texts, whichever device lies behind it.
    if (block_mounts && is_within(mount_point, kSystemPath)) {
      require(options_read_only(line.mount_options) && options_read_only(line.super_options),
              "recovery_system_tree_mount_not_readonly");
    }
    if (line.device != system_device) {
      // Major 0 numbers anonymous devices (tmpfs, procfs, nsfs...): no
      // block device lies behind them.
      if (block_mounts && line.device.substr(0, 2) != "0:") {
        require(plain_mount_point(mount_point), "recovery_block_mount_unidentified");
        findings.block_mounts.push_back({std::string(line.device), mount_point});
      }
      continue;
    }
    require(plain_mount_point(mount_point) && line.fs_type == "ext4" &&
                options_read_only(line.mount_options) && options_read_only(line.super_options),
            "recovery_exposing_mount_not_readonly");
    findings.exposing.push_back(mount_point);
  }
  return findings;
}

std::vector<std::string> find_exposing_mounts(const std::string& text, const BuildPins& pins) {
  return scan_recovery_mountinfo(text, pins).exposing;
}

}  // namespace quarry781
