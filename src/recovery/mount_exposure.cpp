#include "recovery/mount_exposure.h"

#include <string_view>

#include "cli/error.h"
#include "env/mount_table.h"
#include "fs/path_rules.h"
#include "fs/text_tokens.h"
#include "recovery/proc_stat.h"

namespace quarry781 {
namespace {

// The store and the stage file, as paths inside the data partition (the
// root field of a bind mount) and as the device sees them (mount points).
constexpr char kStoreInData[] = "/.morvane-ota-transactions";
constexpr char kStageInData[] = "/.dozore-stage";
constexpr char kStorePath[] = "/data/.morvane-ota-transactions";
constexpr char kStagePath[] = "/data/.dozore-stage";
// The workspace holds the finish directory, where the run writes its intent
// and journal and takes what it removes.
constexpr char kWorkspacePath[] = "/data/.morvane-quarry781-fullflow-20261016";
constexpr char kMountNamespacePrefix[] = "mnt:[";

// The fields of one line, as views into the table's text: the walk reads a
// table per task, and copies of every field of every line would be most of
// its work in user space.
struct MountLine {
  std::string_view device;
  std::string_view root;
  std::string_view mount_point;
  std::string_view mount_options;
  std::string_view fs_type;
  std::string_view super_options;
};

MountLine parse_line(std::string_view line) {
  const size_t separator = line.find(" - ");
  require(separator != std::string_view::npos, "recovery_mountinfo_invalid");
  // mount ID, parent ID, major:minor, root, mount point, options; optional
  // peer-group fields follow and are ignored, as are tokens after the third
  // one behind the separator.
  std::string_view prefix[6];
  std::string_view suffix[3];
  require(leading_token_views(line.substr(0, separator), prefix, 6) == 6 &&
              leading_token_views(line.substr(separator + 3), suffix, 3) == 3,
          "recovery_mount_fields_invalid");
  return {prefix[2], prefix[3], prefix[4], prefix[5], suffix[0], suffix[2]};
}

bool read_only(std::string_view options) {
  const std::string text(options);
  return has_mount_option(text, "ro") && !has_mount_option(text, "rw");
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
bool mounts_store_object(const MountLine& line, std::string_view data_device) {
  const bool source_in_store = line.device == data_device &&
                               (is_within(line.root, kStoreInData) || line.root == kStageInData);
  const bool target_in_store = is_within(line.mount_point, kStorePath) ||
                               line.mount_point == kStagePath ||
                               is_within(line.mount_point, kWorkspacePath);
  return source_in_store || target_in_store;
}

// An nsfs mount of a mount namespace shows the namespace as its root,
// "mnt:[<inode>]" (no leading slash, unlike any path).
bool bound_namespace(const MountLine& line, uint64_t& inode) {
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
  // Lines as split_pieces cuts them: a line feed ends a line, a last line
  // without one still counts, a final line feed makes no empty line.
  const std::string_view all(text);
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    const MountLine line = parse_line(all.substr(start, end - start));
    start = end + 1;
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
                read_only(line.mount_options) && read_only(line.super_options),
            "recovery_exposing_mount_not_readonly");
    findings.exposing.emplace_back(line.mount_point);
  }
  return findings;
}

std::vector<std::string> find_exposing_mounts(const std::string& text, const BuildPins& pins) {
  return scan_recovery_mountinfo(text, pins).exposing;
}

}  // namespace quarry781
