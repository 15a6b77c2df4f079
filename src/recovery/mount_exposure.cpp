#include "recovery/mount_exposure.h"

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
constexpr char kMountNamespacePrefix[] = "mnt:[";

struct MountLine {
  std::string device;
  std::string root;
  std::string mount_point;
  std::string mount_options;
  std::string fs_type;
  std::string super_options;
};

MountLine parse_line(const std::string& line) {
  const size_t separator = line.find(" - ");
  require(separator != std::string::npos, "recovery_mountinfo_invalid");
  // mount ID, parent ID, major:minor, root, mount point, options; optional
  // peer-group fields follow and are ignored, as are tokens after the third
  // one behind the separator.
  const std::vector<std::string> prefix = leading_tokens(line.substr(0, separator), 6);
  const std::vector<std::string> suffix = leading_tokens(line.substr(separator + 3), 3);
  require(prefix.size() == 6 && suffix.size() == 3, "recovery_mount_fields_invalid");
  return {prefix[2], prefix[3], prefix[4], prefix[5], suffix[0], suffix[2]};
}

bool read_only(const std::string& options) {
  return has_mount_option(options, "ro") && !has_mount_option(options, "rw");
}

// The kernel escapes space, tab, line feed and backslash as "\ooo"; such a
// mount point is refused rather than decoded, so the path opened later is
// the text checked here.
bool plain_mount_point(const std::string& mount_point) {
  return (mount_point == "/" || is_safe_absolute_path(mount_point)) &&
         mount_point.find('\\') == std::string::npos;
}

bool is_within(const std::string& path, const char* top) {
  const std::string prefix = top;
  return path == prefix || path.compare(0, prefix.size() + 1, prefix + "/") == 0;
}

// A bind mount of the backup, the record, the active directory or the
// stage file keeps the object alive after the finish removes it, and a
// mount on one of them in another namespace is detached by the removal
// without a trace. Neither may exist anywhere.
bool mounts_store_object(const MountLine& line, const std::string& data_device) {
  const bool source_in_store = line.device == data_device &&
                               (is_within(line.root, kStoreInData) || line.root == kStageInData);
  const bool target_in_store =
      is_within(line.mount_point, kStorePath) || line.mount_point == kStagePath;
  return source_in_store || target_in_store;
}

// An nsfs mount of a mount namespace shows the namespace as its root,
// "mnt:[<inode>]" (no leading slash, unlike any path).
bool bound_namespace(const MountLine& line, uint64_t& inode) {
  const std::string prefix = kMountNamespacePrefix;
  if (line.root.compare(0, prefix.size(), prefix) != 0) return false;
  const size_t close = line.root.size() - 1;
  require(line.root.size() > prefix.size() + 1 && line.root[close] == ']' &&
              parse_decimal_u64(line.root.substr(prefix.size(), close - prefix.size()), inode),
          "recovery_namespace_mount_invalid");
  return true;
}

}  // namespace

MountinfoFindings scan_recovery_mountinfo(const std::string& text, const BuildPins& pins,
                                          bool block_mounts) {
  const std::string system_device = device_number_text(pins.system_block_rdev);
  const std::string data_device = device_number_text(pins.store_device);
  MountinfoFindings findings;
  for (const std::string& text_line : split_pieces(text, '\n')) {
    const MountLine line = parse_line(text_line);
    require(!mounts_store_object(line, data_device), "recovery_store_object_mounted");
    uint64_t inode = 0;
    if (bound_namespace(line, inode)) findings.bound_namespaces.push_back(inode);
    if (line.device != system_device) {
      // Major 0 numbers anonymous devices (tmpfs, procfs, nsfs...): no
      // block device lies behind them.
      if (block_mounts && line.device.compare(0, 2, "0:") != 0) {
        require(plain_mount_point(line.mount_point), "recovery_block_mount_unidentified");
        findings.block_mounts.push_back({line.device, line.mount_point});
      }
      continue;
    }
    require(plain_mount_point(line.mount_point) && line.fs_type == "ext4" &&
                read_only(line.mount_options) && read_only(line.super_options),
            "recovery_exposing_mount_not_readonly");
    findings.exposing.push_back(line.mount_point);
  }
  return findings;
}

std::vector<std::string> find_exposing_mounts(const std::string& text, const BuildPins& pins) {
  return scan_recovery_mountinfo(text, pins).exposing;
}

std::string device_number_text(uint64_t dev) {
  // The C library's 64-bit encoding of the kernel's 12-bit major and
  // 20-bit minor numbers.
  const uint64_t major = ((dev >> 8) & 0xfff) | ((dev >> 32) & 0xfffff000);
  const uint64_t minor = (dev & 0xff) | ((dev >> 12) & 0xffffff00);
  return std::to_string(major) + ":" + std::to_string(minor);
}

}  // namespace quarry781
