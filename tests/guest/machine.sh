# The 32-bit ARM machine the armhf trees' tests run on (scripts/guest.sh):
# every name and setting of it is here. Sourced by bash.
# shellcheck shell=bash

# Debian's 32-bit ARM kernel: the metapackage names the current 6.1 build,
# whose modules come from the same package. It is unpacked, never installed.
GUEST_KERNEL_PACKAGE=linux-image-armmp
# Modules loaded at boot, each after those it needs: the virtio disk that
# holds the root, ext4 for it, and loop devices for the simulated devices.
GUEST_MODULES=(virtio_mmio virtio_blk crc16 crc32c_generic mbcache jbd2 ext4 loop)
# The console is the first serial port; a panic powers the machine off
# (panic=-1 with -no-reboot) instead of leaving it waiting.
GUEST_COMMAND_LINE="console=ttyAMA0 panic=-1 loglevel=4 rootwait"
# What runs inside, unpacked from Debian's armhf packages by name: busybox
# for the shell and the commands the tests call, the C and C++ runtime
# libraries, BoringSSL's runtime library and strace.
GUEST_PACKAGES=(busybox-static libc6 libgcc-s1 libstdc++6 android-libboringssl strace)
GUEST_ARCHITECTURE=armhf
# The machine: qemu's generic ARM board with a Cortex-A15 (ARMv7-A, the
# target's instruction set), no network.
GUEST_QEMU=(qemu-system-arm -M virt -cpu cortex-a15 -nic none -nographic -no-reboot)
GUEST_CPUS=4
GUEST_MEMORY=2048
# Seconds a boot may take from start to power-off before it is stopped and
# the stage fails.
GUEST_TIMEOUT=900
