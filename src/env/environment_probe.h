// One snapshot of the facts that identify the device and its boot state:
// identity values, SELinux, the mount namespaces of this process and of
// process 1, /system as three mount tables and two file-system views see
// it, the block device behind /system and the pre-install script. Reading
// only; the device binding check judges the values.
#pragma once

#include <cstdint>
#include <string>

#include "fs/file_identity.h"
#include "kernel_text/mount_table.h"

namespace quarry781 {

struct EnvironmentProbe {
  std::string boot_id;                   // empty when unreadable or unsafe
  std::string product_model;             // property ro.product.model
  std::string sdk_version;               // property ro.build.version.sdk
  std::string eth0_mac;                  // without line ends
  std::string system_block_path;         // canonical path of the /system mount source
  std::string selinux_state;             // "disabled", "permissive" or "enforcing"
  MountRecord self_system_mount;         // /proc/self/mountinfo
  MountRecord init_system_mount;         // /proc/1/mountinfo
  MountOptions mounts_system_flags = 0;  // /proc/mounts
  uint64_t system_block_rdev = 0;
  uint64_t boot_time = 0;  // "btime" of /proc/stat; 0 when unreadable
  uint64_t self_mnt_ns_dev = 0;
  uint64_t self_mnt_ns_ino = 0;
  uint64_t init_mnt_ns_dev = 0;
  uint64_t init_mnt_ns_ino = 0;
  int32_t system_block_read_only = -1;  // BLKROGET; 1 write-protected, 0 writable
  bool system_statvfs_read_only = false;
  bool init_system_statvfs_read_only = false;
  FileIdentity preinstall_identity;  // captured only to prove it can be
};

// Reads every fact afresh. Facts that may be absent (boot id, properties)
// come back empty; a fact that must be readable and is not throws Error.
EnvironmentProbe probe_environment();

// The boot id kept from the bytes of one read: one trailing line feed
// removed, then the text only if it is a safe name of at most 128 bytes.
std::string boot_id_from_bytes(const std::string& bytes);

// Whether the kernel's "/proc/filesystems" text, read whole, shows SELinux
// off: well formed and without "selinuxfs".
bool selinux_off_by_type_list(const std::string& filesystems);

// The state an SELinux enforce file's text gives: "permissive" for exactly
// "0" (line ends removed), "enforcing" for anything else.
std::string selinux_state_from_text(const std::string& text);

}  // namespace quarry781
