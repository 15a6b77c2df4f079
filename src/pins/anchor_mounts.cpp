#include "pins/anchor_mounts.h"

#include <string_view>
#include <vector>

#include "base/device_paths.h"
#include "base/error.h"
#include "kernel_text/mount_table.h"
#include "kernel_text/text_tokens.h"

namespace quarry781 {
namespace {

bool is_at_or_beneath(std::string_view path, std::string_view top) {
  return path.substr(0, top.size()) == top &&
         (path.size() == top.size() || path[top.size()] == '/');
}

// Mount points at or beneath /system of mounts of another device than the
// system block device.
std::vector<std::string> other_devices_in_system(const std::string& mountinfo,
                                                 const std::string& system_device) {
  std::vector<std::string> mount_points;
  std::string_view text_line;
  for (size_t start = 0; next_line(mountinfo, start, text_line);) {
    MountinfoFields line;
    const MountinfoLine parsed = parse_mountinfo_line(text_line, line);
    require(parsed != MountinfoLine::NoSeparator, "mountinfo_format_invalid");
    require(parsed == MountinfoLine::Parsed, "mountinfo_fields_invalid");
    std::string mount_point;
    require(decode_mount_path(line.mount_point, mount_point), "mountinfo_fields_invalid");
    if (line.device != system_device && is_at_or_beneath(mount_point, kSystemPath))
      mount_points.push_back(mount_point);
  }
  return mount_points;
}

}  // namespace

std::string anchor_on_other_device(const std::string& mountinfo, const BuildPins& pins) {
  const std::vector<std::string> others =
      other_devices_in_system(mountinfo, device_number_text(pins.system_block_rdev));
  for (const BaselineAnchor& anchor : pins.baseline_anchors) {
    if (!is_at_or_beneath(anchor.path, kSystemPath)) continue;
    for (const std::string& mount_point : others) {
      if (is_at_or_beneath(anchor.path, mount_point)) return anchor.path;
    }
  }
  return "";
}

}  // namespace quarry781
