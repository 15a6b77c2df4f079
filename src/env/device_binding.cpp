/*
 * Decides whether the running system is the pinned one: the privilege proof runs first, then a
 * fresh snapshot is compared with the pins and with fixed expected values. The comparison works on
 * its two arguments alone, so it gives the same answer for a hand-built probe.
 */
#include "env/device_binding.h"

#include "base/device_paths.h"
#include "base/error.h"
#include "env/bootstrap_privileges.h"

namespace quarry781 {
namespace {

constexpr char kSdkVersion[] = "19";
constexpr char kSelinuxDisabled[] = "disabled";

}  // namespace

bool environment_matches(const EnvironmentProbe& probe, const BuildPins& pins) {
  // An unreadable boot id arrives as empty text, so emptiness is refused before the comparison: an
  // empty pin could otherwise match it. Mount flags must be equal, not merely present: an added
  // noexec fails just as a lost nosuid does.
  return !probe.boot_id.empty() && probe.boot_id == pins.boot_id &&
         probe.eth0_mac == pins.eth0_mac && probe.product_model == pins.product_model &&
         probe.sdk_version == kSdkVersion && probe.selinux_state == kSelinuxDisabled &&
         probe.system_block_read_only == 0 && probe.system_block_rdev == pins.system_block_rdev &&
         probe.system_block_path == kSystemBlockPath &&
         probe.mounts_system_flags == kSystemMountFlags &&
         probe.self_system_mount.flags == kSystemMountFlags &&
         probe.init_system_mount.flags == kSystemMountFlags && probe.self_system_mount.read_only &&
         probe.init_system_mount.read_only && probe.system_statvfs_read_only &&
         probe.init_system_statvfs_read_only && probe.self_mnt_ns_dev == pins.boot_mnt_ns_dev &&
         probe.self_mnt_ns_ino == pins.boot_mnt_ns_ino &&
         probe.init_mnt_ns_dev == pins.boot_mnt_ns_dev &&
         probe.init_mnt_ns_ino == pins.boot_mnt_ns_ino;
}

void check_device_binding(const BuildPins& pins) {
  prove_bootstrap_privileges();
  const EnvironmentProbe probe = probe_environment();
  require(environment_matches(probe, pins),
          "maintenance_original_boot_namespace_or_readonly_changed");
}

}  // namespace quarry781
