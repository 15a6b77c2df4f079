#include "env/device_binding.h"

#include <functional>

#include <gtest/gtest.h>

namespace quarry781 {
namespace {

BuildPins device_pins() {
  BuildPins pins;
  pins.boot_id = "8f2c1d7e-3b4a-4c59-9e61-0a7b2c3d4e5f";
  pins.eth0_mac = "02:5a:3c:11:7e:90";
  pins.product_model = "MBX-S905-TV";
  pins.system_block_rdev = 0x10300000002ull;  // a device number above 32 bits
  pins.boot_mnt_ns_dev = 4;
  pins.boot_mnt_ns_ino = 4026531840ull;
  pins.boot_time = 1792137600;
  return pins;
}

// Serves for both the process's own view of /system and init's view, which must agree in the good
// state.
MountRecord system_mount() {
  MountRecord record;
  record.mount_options = "ro,nosuid,nodev,noatime,nodiratime";
  record.super_options = "ro,seclabel";
  record.flags = kSystemMountFlags;
  record.read_only = true;
  return record;
}

// The probe of the pinned device in its boot state.
EnvironmentProbe bound_probe() {
  const BuildPins pins = device_pins();
  EnvironmentProbe probe;
  probe.boot_id = pins.boot_id;
  probe.boot_time = pins.boot_time;
  probe.product_model = pins.product_model;
  probe.sdk_version = "19";
  probe.eth0_mac = pins.eth0_mac;
  probe.system_block_path = "/dev/block/system";
  probe.selinux_state = "disabled";
  probe.self_system_mount = system_mount();
  probe.init_system_mount = system_mount();
  probe.mounts_system_flags = kSystemMountFlags;
  probe.system_block_rdev = pins.system_block_rdev;
  probe.self_mnt_ns_dev = probe.init_mnt_ns_dev = pins.boot_mnt_ns_dev;
  probe.self_mnt_ns_ino = probe.init_mnt_ns_ino = pins.boot_mnt_ns_ino;
  probe.system_block_read_only = 0;
  probe.system_statvfs_read_only = true;
  probe.init_system_statvfs_read_only = true;
  return probe;
}

TEST(DeviceBinding, TheBoundDeviceMatches) {
  EXPECT_EQ(kSystemMountFlags, 0xC07u);
  EXPECT_TRUE(environment_matches(bound_probe(), device_pins()));
  // A step of the clock within the tolerance either way.
  for (const int64_t step : {-2, -1, 1, 2}) {
    EnvironmentProbe probe = bound_probe();
    probe.boot_time = static_cast<uint64_t>(static_cast<int64_t>(probe.boot_time) + step);
    EXPECT_TRUE(environment_matches(probe, device_pins())) << step;
  }
}

TEST(DeviceBinding, EachSingleDifferenceRefuses) {
  using Change = std::function<void(EnvironmentProbe&)>;
  const std::pair<const char*, Change> cases[] = {
      {"empty boot id", [](EnvironmentProbe& p) { p.boot_id.clear(); }},
      {"other boot", [](EnvironmentProbe& p) { p.boot_id[0] = '9'; }},
      {"boot time unread", [](EnvironmentProbe& p) { p.boot_time = 0; }},
      // The clock set back or forward by more than the tolerance moves the
      // boot's start on the wall clock by as much.
      {"clock set back 3 s", [](EnvironmentProbe& p) { p.boot_time -= 3; }},
      {"clock set forward 3 s", [](EnvironmentProbe& p) { p.boot_time += 3; }},
      {"clock set back an hour", [](EnvironmentProbe& p) { p.boot_time -= 3600; }},
      {"other MAC", [](EnvironmentProbe& p) { p.eth0_mac = "02:5a:3c:11:7e:91"; }},
      {"MAC in upper case", [](EnvironmentProbe& p) { p.eth0_mac = "02:5A:3C:11:7E:90"; }},
      {"other model", [](EnvironmentProbe& p) { p.product_model = "MBX-S905"; }},
      {"unset model", [](EnvironmentProbe& p) { p.product_model.clear(); }},
      {"sdk 21", [](EnvironmentProbe& p) { p.sdk_version = "21"; }},
      {"selinux permissive", [](EnvironmentProbe& p) { p.selinux_state = "permissive"; }},
      {"selinux enforcing", [](EnvironmentProbe& p) { p.selinux_state = "enforcing"; }},
      {"block device write-protected", [](EnvironmentProbe& p) { p.system_block_read_only = 1; }},
      {"block state never read", [](EnvironmentProbe& p) { p.system_block_read_only = -1; }},
      {"other block device, high bits",
       [](EnvironmentProbe& p) { p.system_block_rdev &= 0xFFFFFFFF; }},
      {"other block path",
       [](EnvironmentProbe& p) { p.system_block_path = "/dev/block/mmcblk0p2"; }},
      {"/proc/mounts relatime",
       [](EnvironmentProbe& p) { p.mounts_system_flags |= kMountRelAtime; }},
      {"/proc/mounts rw", [](EnvironmentProbe& p) { p.mounts_system_flags &= ~kMountReadOnly; }},
      {"own mount noexec", [](EnvironmentProbe& p) { p.self_system_mount.flags |= kMountNoExec; }},
      {"init mount without nodiratime",
       [](EnvironmentProbe& p) { p.init_system_mount.flags &= ~kMountNoDirAtime; }},
      {"own super-block rw", [](EnvironmentProbe& p) { p.self_system_mount.read_only = false; }},
      {"init super-block rw", [](EnvironmentProbe& p) { p.init_system_mount.read_only = false; }},
      {"own statvfs rw", [](EnvironmentProbe& p) { p.system_statvfs_read_only = false; }},
      {"init statvfs rw", [](EnvironmentProbe& p) { p.init_system_statvfs_read_only = false; }},
      {"private own namespace", [](EnvironmentProbe& p) { p.self_mnt_ns_ino += 1; }},
      {"own namespace on another device", [](EnvironmentProbe& p) { p.self_mnt_ns_dev += 1; }},
      {"init in another namespace", [](EnvironmentProbe& p) { p.init_mnt_ns_ino += 1; }},
      {"init namespace on another device", [](EnvironmentProbe& p) { p.init_mnt_ns_dev += 1; }},
  };
  for (const auto& [name, change] : cases) {
    EnvironmentProbe probe = bound_probe();
    change(probe);
    EXPECT_FALSE(environment_matches(probe, device_pins())) << name;
  }
}

// Both strings are empty and therefore equal, so a plain comparison would accept them; an empty
// boot id has to be refused in its own right.
TEST(DeviceBinding, AnUnsetBootIdNeverMatchesAnUnsetPin) {
  EnvironmentProbe probe = bound_probe();
  BuildPins pins = device_pins();
  probe.boot_id.clear();
  pins.boot_id.clear();
  EXPECT_FALSE(environment_matches(probe, pins));
}

}  // namespace
}  // namespace quarry781
