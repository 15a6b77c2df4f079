// Which mounts of one mountinfo table expose the system partition, and
// which mounts the finish operation cannot allow in any namespace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "build_pins/build_pins.h"
#include "kernel_text/mount_table.h"  // device_number_text

namespace quarry781 {

// One mount of a block device: its number as mountinfo writes it
// ("major:minor") and its mount point.
struct BlockMount {
  std::string device;
  std::string mount_point;
};

// What one table shows to the namespace proof.
struct MountinfoFindings {
  // Mount points of the system partition, in table order (stacked mounts
  // repeat), each proven a read-only ext4 mount at a plain path.
  std::vector<std::string> exposing;
  // Inode numbers of mount namespaces bound into the tree (nsfs mounts
  // whose root reads "mnt:[N]"): namespaces that outlive their members.
  std::vector<uint64_t> bound_namespaces;
  // Mounts of block devices (major number not 0) other than the system
  // partition, in table order; collected only when asked for. A mount
  // point that is not a plain path is refused then.
  std::vector<BlockMount> block_mounts;
  // Mount points that cover a file or directory of /proc or /sys the
  // program reads by name (recovery/kernel_views.h), collected with
  // block_mounts: a bind of another procfs file over /proc/partitions, of
  // an empty directory over a device's holders.
  std::vector<std::string> kernel_view_covers;
};

// Checks every line of a mountinfo table. Throws "recovery_mountinfo_invalid",
// "recovery_mount_fields_invalid", "recovery_exposing_mount_not_readonly",
// "recovery_store_object_mounted" (a mount of the store or the stage file,
// or on one of them), "recovery_namespace_mount_invalid" or, with
// block_mounts, "recovery_block_mount_unidentified".
MountinfoFindings scan_recovery_mountinfo(const std::string& text, const BuildPins& pins,
                                          bool block_mounts = false);

// The exposing mount points alone, for the given pins.
std::vector<std::string> find_exposing_mounts(const std::string& text, const BuildPins& pins);

}  // namespace quarry781
