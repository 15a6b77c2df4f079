# The 32-bit ARM machine the armhf trees' tests run on (scripts/guest.sh):
# every name and setting of it is here. Sourced by bash.
# shellcheck shell=bash

# Debian's 32-bit ARM kernel: the metapackage names the current 6.1 build,
# whose modules come from the same package. It is unpacked, never installed.
GUEST_KERNEL_PACKAGE=linux-image-armmp
# Modules loaded at boot, each after those it needs: the virtio disk that
# holds the root, ext4 for it, and loop devices for the simulated devices.
# The simulated devices need loop devices, veth pairs, FUSE, overlays and
# binfmt_misc; the host's build service reaches the guest through 9p.
GUEST_MODULES=(virtio_mmio virtio_blk crc16 crc32c_generic mbcache jbd2 ext4 loop
  veth fuse overlay binfmt_misc netfs fscache 9pnet 9pnet_virtio 9p)
# The console is the first serial port; a panic powers the machine off
# (panic=-1 with -no-reboot) instead of leaving it waiting.
GUEST_COMMAND_LINE="console=ttyAMA0 panic=-1 loglevel=4 rootwait"
# Added for the SELinux boot (scripts/guest.sh selinux): Debian's armmp
# kernel has SELinux built in but starts AppArmor, the first exclusive
# module its CONFIG_LSM names; this starts SELinux in its place. Every other
# boot runs without SELinux: a simulated device reads SELinux as off only
# while the kernel registers no selinuxfs (tests/guest/security checks
# both ways before the tests).
GUEST_SELINUX_COMMAND_LINE="security=selinux"
# What runs inside, unpacked from Debian's armhf packages by name with every
# package they depend on: the C and C++ runtime libraries, BoringSSL's
# runtime library, strace, Debian's shell (dash: busybox's shell would run
# its own applets for mount, cp and the rest before the programs on PATH)
# and commands, and what the simulated devices call (mkfs.ext4, chattr,
# mount, nsenter, setpriv, unshare, ip); busybox for the initramfs and for
# any small command no package brings.
GUEST_PACKAGES=(busybox-static libc6 libgcc-s1 libstdc++6 android-libboringssl strace
  dash coreutils findutils grep sed procps psmisc e2fsprogs util-linux mount iproute2)
# Packages the dependency closure of the above names that the guest does not
# use and whose files would stand in another's way.
GUEST_PACKAGES_LEFT_OUT=(libelogind0 dpkg tar cdebconf libdebian-installer4 install-info)
GUEST_ARCHITECTURE=armhf
# The machine: qemu's generic ARM board with a Cortex-A15 (ARMv7-A, the
# target's instruction set), no network.
GUEST_QEMU=(qemu-system-arm -M virt -cpu cortex-a15 -nic none -nographic -no-reboot)
GUEST_CPUS=2
GUEST_MEMORY=2048
# Seconds a boot may take from start to power-off before it is stopped and
# the stage fails.
GUEST_TIMEOUT=900

# What scripts/test.sh runs on the guest, for each armhf tree: every device
# suite, in two boots side by side (GoogleTest filters), and in the second
# boot the reliability runs (ota-finish-reliability's arguments). Device
# tests spend most of their time waiting, so the guest runs them at a third
# to a half of the host's speed; the reliability runs strike or rebuild
# every Nth state (docs/armhf-and-android.md gives the times).
GUEST_DEVICE_PARTS=(
  'FinishOnDevice.*:EligibilityOnDevice.*:DeviceNamespaceProof*:DeviceBoot.*:DeviceLifecycle.*:DeviceRuntime.*:DeviceSignedInput.*:DeviceStatus.*'
  '*-FinishOnDevice.*:EligibilityOnDevice.*:DeviceNamespaceProof*:DeviceBoot.*:DeviceLifecycle.*:DeviceRuntime.*:DeviceSignedInput.*:DeviceStatus.*'
)
# Tests that cannot run on the guest, each with its reason:
GUEST_DEVICE_LEFT_OUT=(
  # moves the boot's start with a time namespace (unshare -T), which the
  # 32-bit ARM kernel does not have (nor does the target's 3.x)
  'FinishOnDevice.BootStartMovedOnTheWallClockIsRefused'
  # configures and builds a second checkout with cmake and the compilers,
  # which the guest has not: it tests the build machine, not the device
  'DeviceSurvey.PinnedBuildsAreBitIdenticalAndSayWhatTheyAreBuiltFrom'
  # need SELinux on and enforcing the test policy: the SELinux boot's
  'DeviceSelinux.*'
)
GUEST_RELIABILITY_RUNS=(
  'crash-states --every 16'
  'fault-matrix --every 50'
)
# What the SELinux boot runs, of the 64-bit-offset tree: the SELinux suite,
# with the policy of tests/guest/selinux (CIL, compiled on this machine with
# secilc) loaded and enforcing.
GUEST_SELINUX_SUITES='DeviceSelinux.*'
