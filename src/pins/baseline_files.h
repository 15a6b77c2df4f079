// Files the finish operation must never touch, proven unchanged: the
// baseline anchors (system files whose content digest is pinned) and the
// protected foreign files (files of other programs on the data partition,
// pinned bit for bit and inode for inode).
#pragma once

#include "build_pins/build_pins.h"

namespace quarry781 {

// Each anchor in table order: captured root-owned within 4 MiB (the capture
// rules' tokens propagate), then its digest must equal the pin
// ("baseline_anchor_changed:<path>"), and one beneath /system must have
// been read from the system block device
// ("baseline_anchor_not_on_system_device:<path>"). Only the content is
// pinned. Opens the anchors by name: the mount tables are judged first
// (check_system_paths_on_system_device, system_path_mounts.h), so no
// lookup goes through a mount of another device.
void check_baseline_anchors(const BuildPins& pins);

// Each protected file in table order: opened anchored (a missing file or a
// link fails with the open message), then type, device (the data
// partition), inode, size, mode, link count 1 and, last, the digest of a
// stable read within 6 MiB must equal the row
// ("protected_foreign_file_changed:<path>").
void check_protected_foreign_files(const BuildPins& pins);

}  // namespace quarry781
