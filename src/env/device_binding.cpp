#include "env/device_binding.h"

#include "base/device_paths.h"
#include "base/error.h"
#include "env/bootstrap_privileges.h"

namespace quarry781 {
namespace {

constexpr char kSdkVersion[] = "19";
constexpr char kSelinuxDisabled[] = "disabled";
// The boot's wall-clock start is fixed at boot and moves only when the clock
// is set (a slewed clock keeps it): a clock set back to make an expired
// manifest current moves it by as much. A step of the clock smaller than
// this is no rollback that matters against the manifest's window of
// at most 900 s.
constexpr uint64_t kBootTimeToleranceSeconds = 2;

bool boot_time_matches(uint64_t seen, uint64_t pinned) {
  const uint64_t difference = seen > pinned ? seen - pinned : pinned - seen;
  return seen != 0 && difference <= kBootTimeToleranceSeconds;
}

}  // namespace

bool environment_matches(const EnvironmentProbe& probe, const BuildPins& pins) {
  return !probe.boot_id.empty() && probe.boot_id == pins.boot_id &&
         boot_time_matches(probe.boot_time, pins.boot_time) && probe.eth0_mac == pins.eth0_mac &&
         probe.product_model == pins.product_model && probe.sdk_version == kSdkVersion &&
         probe.selinux_state == kSelinuxDisabled && probe.system_block_read_only == 0 &&
         probe.system_block_rdev == pins.system_block_rdev &&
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
