#include "recovery/mount_exposure.h"

#include <string_view>

#include "base/device_paths.h"
#include "base/error.h"
#include "fs/path_rules.h"
#include "kernel_text/decimal.h"
#include "kernel_text/mount_table.h"
#include "kernel_text/proc_stat.h"
#include "kernel_text/text_tokens.h"

namespace quarry781 {
namespace {

// The store and the stage file, as paths inside the data partition (the
// root field of a bind mount) and as the device sees them (mount points).
constexpr char kStoreInData[] = "/.morvane-ota-transactions";
constexpr char kStageInData[] = "/.dozore-stage";
// The workspace holds the finish directory, where the run writes its intent
// and journal and takes what it removes.
constexpr char kMountNamespacePrefix[] = "mnt:[";

MountinfoFields parse_line(std::string_view line) {
  MountinfoFields fields;
  const MountinfoLine parsed = parse_mountinfo_line(line, fields);
  require(parsed != MountinfoLine::NoSeparator, "recovery_mountinfo_invalid");
  require(parsed == MountinfoLine::Parsed, "recovery_mount_fields_invalid");
  return fields;
}

// The kernel escapes space, tab, line feed and backslash as "\ooo"; such a
// mount point is refused rather than decoded, so the path opened later is
// the text checked here.
bool plain_mount_point(std::string_view mount_point) {
  return (mount_point == "/" || is_safe_absolute_path(std::string(mount_point))) &&
         mount_point.find('\\') == std::string_view::npos;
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
bool mounts_store_object(const MountinfoFields& line, std::string_view data_device) {
  const bool source_in_store = line.device == data_device &&
                               (is_within(line.root, kStoreInData) || line.root == kStageInData);
  const bool target_in_store = is_within(line.mount_point, kStoreRootPath) ||
                               line.mount_point == kStagePath ||
                               is_within(line.mount_point, kWorkspaceDirectory);
  return source_in_store || target_in_store;
}

// An nsfs mount of a mount namespace shows the namespace as its root,
// "mnt:[<inode>]" (no leading slash, unlike any path).
bool bound_namespace(const MountinfoFields& line, uint64_t& inode) {
  const std::string_view prefix = kMountNamespacePrefix;
  if (line.root.substr(0, prefix.size()) != prefix) return false;
  const size_t close = line.root.size() - 1;
  require(line.root.size() > prefix.size() + 1 && line.root[close] == ']' &&
              parse_decimal_u64(std::string(line.root.substr(prefix.size(), close - prefix.size())),
                                inode),
          "recovery_namespace_mount_invalid");
  return true;
}

// Whether a mount point lies strictly beneath one of the kernel's views
// that the proof reads by path.
bool covers_kernel_view(std::string_view mount_point) {
  for (const std::string_view view : {"/proc/", "/sys/dev/", "/sys/devices/", "/sys/block/"}) {
    if (mount_point.substr(0, view.size()) == view) return true;
  }
  return false;
}

}  // namespace

MountinfoFindings scan_recovery_mountinfo(const std::string& text, const BuildPins& pins,
                                          bool block_mounts) {
  const std::string system_device = device_number_text(pins.system_block_rdev);
  const std::string data_device = device_number_text(pins.store_device);
  MountinfoFindings findings;
  std::string_view text_line;
  for (size_t start = 0; next_line(text, start, text_line);) {
    const MountinfoFields line = parse_line(text_line);
    require(!mounts_store_object(line, data_device), "recovery_store_object_mounted");
    uint64_t inode = 0;
    if (bound_namespace(line, inode)) findings.bound_namespaces.push_back(inode);
    if (block_mounts && covers_kernel_view(line.mount_point)) {
      findings.kernel_view_covers.emplace_back(line.mount_point);
    }
    if (line.device != system_device) {
      // Major 0 numbers anonymous devices (tmpfs, procfs, nsfs...): no
      // block device lies behind them.
      if (block_mounts && line.device.substr(0, 2) != "0:") {
        require(plain_mount_point(line.mount_point), "recovery_block_mount_unidentified");
        findings.block_mounts.push_back({std::string(line.device), std::string(line.mount_point)});
      }
      continue;
    }
    require(plain_mount_point(line.mount_point) && line.fs_type == "ext4" &&
                options_read_only(line.mount_options) && options_read_only(line.super_options),
            "recovery_exposing_mount_not_readonly");
    findings.exposing.emplace_back(line.mount_point);
  }
  return findings;
}

std::vector<std::string> find_exposing_mounts(const std::string& text, const BuildPins& pins) {
  return scan_recovery_mountinfo(text, pins).exposing;
}

}  // namespace quarry781
