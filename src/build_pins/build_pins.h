// The expected values of the one target device and transaction, compiled in.
// The values are defined in one generated translation unit made at build
// time from a pins file; linking the same library with another such object
// gives the same program with other pins. Nothing is read at run time.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/device_paths.h"
#include "base/pin_types.h"

namespace quarry781 {

inline constexpr size_t kBaselineAnchorCount = 4;
inline constexpr size_t kProtectedFileCount = 3;
inline constexpr size_t kOwnerRecoveryFileCount = 2;

// The fixed paths of the pin tables, in table order. A pins file must name
// its rows with exactly these paths.
inline constexpr std::array<const char*, kBaselineAnchorCount> kBaselineAnchorPaths = {
    "/system/lib/libc.so", "/init.rc", "/init.amlogic.rc", "/init.amlogic.board.rc"};
inline constexpr std::array<const char*, kProtectedFileCount> kProtectedFilePaths = {
    "/data/local/tmp/cleanup-20261015-app-data.tar.gz", "/data/local/tmp/cleanup-after.png",
    "/data/local/tmp/restore-apps.sh"};
inline constexpr std::array<const char*, kOwnerRecoveryFileCount> kOwnerRecoveryFilePaths = {
    kPreinstallPath, "/data/.morvane/.din_deploy"};

struct BuildPins {
  // Manifest: signing key and the pinned members of the signed document.
  std::string manifest_public_key;  // Ed25519, 64 lowercase hex
  std::string release_context_sha256;
  std::string ota_command;  // UUID text
  uint64_t ota_database_id = 0;
  std::string device_sn;  // "id_" + 20 lowercase hex + "_zsync"

  // Device.
  std::string boot_id;   // UUID text
  std::string eth0_mac;  // six lowercase hex pairs joined by ':'
  std::string product_model;
  uint64_t system_block_rdev = 0;  // st_rdev of the /system block device
  uint64_t boot_mnt_ns_dev = 0;
  uint64_t boot_mnt_ns_ino = 0;
  std::string system_fs_uuid;  // UUID text of the system partition's ext4 super-block
  uint64_t boot_time = 0;      // "btime" of /proc/stat: the boot's wall-clock start, seconds

  // Workspace.
  uint64_t workspace_inode = 0;

  // Store.
  uint64_t store_device = 0;           // st_dev of the data partition
  std::string store_device_maps_text;  // that device as /proc/<pid>/maps writes it
  uint64_t store_root_inode = 0;
  uint64_t active_inode = 0;
  uint64_t lease_inode = 0;
  uint64_t record_inode = 0;
  uint64_t record_bytes = 0;
  uint64_t backup_inode = 0;
  uint64_t backup_bytes = 0;
  std::string backup_sha256;
  std::string transaction;  // 32 lowercase hex

  // Stage.
  uint64_t stage_inode = 0;

  // Runtime: the agent and the watchdog.
  ProcessPin agent;
  ProcessPin watchdog;

  // Files.
  std::array<BaselineAnchor, kBaselineAnchorCount> baseline_anchors;
  std::array<ProtectedForeignFile, kProtectedFileCount> protected_files;
  std::array<PinnedFile, kOwnerRecoveryFileCount> owner_recovery_files;
  uint64_t gate_dev = 0;
  uint64_t gate_ino = 0;
  std::string sync_id_sha256;
};

// The values this program was built with.
const BuildPins& build_pins();

}  // namespace quarry781
