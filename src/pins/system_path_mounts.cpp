#include "pins/system_path_mounts.h"

#include <string_view>
#include <vector>

#include "base/device_paths.h"
#include "base/error.h"
#include "fs/kernel_stream.h"
#include "fs/path_rules.h"
#include "kernel_text/mount_table.h"

namespace quarry781 {
namespace {

constexpr char kSystemPathToken[] = "system_path_not_on_system_device:";
constexpr char kAnchorToken[] = "baseline_anchor_not_on_system_device:";
constexpr uint32_t kMountinfoMaxBytes = 2097152;

// Mount points at or beneath /system of mounts of another device than the
// system block device.
std::vector<std::string> other_devices_in_system(const std::string& mountinfo,
                                                 const std::string& system_device) {
  std::vector<std::string> mount_points;
  MountinfoLines lines(mountinfo, kMountinfoTokens);
  for (MountinfoFields line; lines.next(line);) {
    std::string mount_point;
    require(decode_mount_path(line.mount_point, mount_point), "mountinfo_fields_invalid");
    if (line.device != system_device && is_at_or_beneath(mount_point, kSystemPath))
      mount_points.push_back(mount_point);
  }
  return mount_points;
}

// The first of paths at or beneath one of mount_points; "" when none is.
std::string first_covered(const std::vector<std::string>& paths,
                          const std::vector<std::string>& mount_points) {
  for (const std::string& path : paths) {
    for (const std::string& mount_point : mount_points) {
      if (is_at_or_beneath(path, mount_point)) return path;
    }
  }
  return "";
}

// What the program looks up beneath /system by name, other than the
// anchors: the device binding's statvfs, properties and preinstall.sh
// first, as it reads them. Rows outside /system lie beneath no mount point
// of the table's, which all are at or beneath /system.
std::vector<std::string> system_paths_read(const BuildPins& pins) {
  std::vector<std::string> paths = {kSystemPath, kBuildPropPath, kPreinstallPath};
  for (const ProtectedForeignFile& row : pins.protected_files)
    paths.push_back(row.path);
  for (const PinnedFile& row : pins.owner_recovery_files)
    paths.push_back(row.path);
  paths.insert(paths.end(), {kAgentExecutablePath, kWatchdogExecutablePath, kRuntimeLayoutPath});
  return paths;
}

std::vector<std::string> anchor_paths(const BuildPins& pins) {
  std::vector<std::string> paths;
  for (const BaselineAnchor& anchor : pins.baseline_anchors)
    paths.push_back(anchor.path);
  return paths;
}

}  // namespace

std::string system_path_refusal(const std::string& own_mountinfo, const std::string& init_mountinfo,
                                const BuildPins& pins) {
  const std::string device = device_number_text(pins.system_block_rdev);
  const std::vector<std::string> own = other_devices_in_system(own_mountinfo, device);
  const std::vector<std::string> init = other_devices_in_system(init_mountinfo, device);
  const std::string path = first_covered(system_paths_read(pins), own);
  if (!path.empty()) return join_detail(kSystemPathToken, path);
  const std::string anchor = first_covered(anchor_paths(pins), own);
  if (!anchor.empty()) return join_detail(kAnchorToken, anchor);
  // The binding's statvfs of /proc/1/root/system looks /system up in
  // process 1's namespace, which need not be this process's.
  if (!first_covered({kSystemPath}, init).empty())
    return join_detail(kSystemPathToken, kInitSystemPath);
  return "";
}

void check_system_paths_on_system_device(const BuildPins& pins) {
  const std::string refusal =
      system_path_refusal(read_kernel_stream(kOwnMountinfoPath, kMountinfoMaxBytes),
                          read_kernel_stream(kInitMountinfoPath, kMountinfoMaxBytes), pins);
  require(refusal.empty(), refusal);
}

}  // namespace quarry781
