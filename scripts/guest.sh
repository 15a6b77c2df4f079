#!/usr/bin/env bash
# Runs programs of the armhf build trees on a 32-bit ARM kernel: Debian's
# armmp kernel under qemu-system-arm, booted from a small initramfs onto an
# ext4 root that holds the clone's sources and the trees at their own paths,
# the armhf runtime libraries and busybox (docs/armhf-and-android.md, "The
# 32-bit guest"). The machine is named in tests/guest/machine.sh.
#
#   scripts/guest.sh unit-tests TREE...   each tree's ota_finish_unit_tests,
#                                         every test of it, in one boot
#
# The kernel and the guest's programs come from Debian's armhf packages by
# name, downloaded into /var/cache/ota-finish-guest (OTA_FINISH_GUEST_CACHE)
# and unpacked, never installed. The console is kept in a log file whose
# path the last line names; a boot that does not power off within
# GUEST_TIMEOUT seconds is stopped and fails.
set -euo pipefail
OTA_FINISH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=tests/guest/machine.sh
source "$OTA_FINISH_ROOT/tests/guest/machine.sh"

cache=${OTA_FINISH_GUEST_CACHE:-/var/cache/ota-finish-guest}

# fetch NAME: prints the path of NAME's armhf package in the cache,
# downloading the candidate version when the cache lacks it.
fetch() {
  local name=$1 version file
  version=$(apt-cache policy "$name:$GUEST_ARCHITECTURE" | awk '$1 == "Candidate:" { print $2 }')
  if [[ -z $version || $version == "(none)" ]]; then
    echo "guest: no $GUEST_ARCHITECTURE package $name (apt-get update?)" >&2
    return 1
  fi
  file="$cache/debs/${name}_${version//:/%3a}_$GUEST_ARCHITECTURE.deb"
  if [[ ! -s $file ]]; then
    mkdir -p "$cache/debs"
    (cd "$cache/debs" && apt-get download -q "$name:$GUEST_ARCHITECTURE=$version" >/dev/null 2>&1) ||
      {
        echo "guest: cannot download $name:$GUEST_ARCHITECTURE $version" >&2
        return 1
      }
  fi
  echo "$file"
}

# kernel_package: the versioned kernel package the metapackage depends on.
kernel_package() {
  apt-cache depends --no-recommends --no-suggests "$GUEST_KERNEL_PACKAGE:$GUEST_ARCHITECTURE" |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { sub(/:.*/, "", $2); print $2; exit }'
}

# assemble WORK: unpacks the kernel into WORK/kernel, the guest's programs
# into WORK/root and writes WORK/initramfs.gz.
assemble() {
  local work=$1 package deb
  package=$(kernel_package)
  [[ -n $package ]] || {
    echo "guest: $GUEST_KERNEL_PACKAGE:$GUEST_ARCHITECTURE names no kernel" >&2
    return 1
  }
  deb=$(fetch "$package")
  dpkg-deb -x "$deb" "$work/kernel"
  local release
  release=$(basename "$(echo "$work"/kernel/lib/modules/*)")
  echo "guest: kernel $package ($release), $GUEST_CPUS CPUs, $GUEST_MEMORY MiB"

  mkdir -p "$work/root"
  for package in "${GUEST_PACKAGES[@]}"; do
    deb=$(fetch "$package")
    dpkg-deb -x "$deb" "$work/root"
  done
  # busybox's commands, each at the path busybox names for it, where no
  # package put a program of that name.
  local command
  while read -r command; do
    [[ -e $work/root/$command || -L $work/root/$command ]] && continue
    mkdir -p "$work/root/$(dirname "$command")"
    ln -s /bin/busybox "$work/root/$command"
  done < <("${GUEST_QEMU_USER:-qemu-arm-static}" "$work/root/bin/busybox" --list-full)
  mkdir -p "$work/root"/{dev,proc,sys,tmp,run,root,etc,guest}
  echo 'root:x:0:0:root:/root:/bin/sh' >"$work/root/etc/passwd"
  echo 'root:x:0:' >"$work/root/etc/group"
  install -m 0755 "$OTA_FINISH_ROOT/tests/guest/init" "$work/root/guest/init"

  # The initramfs: busybox, the modules in their loading order, its init.
  local initramfs=$work/initramfs module found
  mkdir -p "$initramfs"/{bin,dev,proc,sys,root,lib/modules}
  cp "$work/root/bin/busybox" "$initramfs/bin/busybox"
  for command in sh mount umount insmod switch_root poweroff cut echo; do
    ln -s busybox "$initramfs/bin/$command"
  done
  : >"$initramfs/modules"
  for module in "${GUEST_MODULES[@]}"; do
    found=$(find "$work/kernel/lib/modules/$release" -name "$module.ko" -print -quit)
    [[ -n $found ]] || {
      echo "guest: $package has no module $module" >&2
      return 1
    }
    cp "$found" "$initramfs/lib/modules/"
    echo "$module" >>"$initramfs/modules"
  done
  install -m 0755 "$OTA_FINISH_ROOT/tests/guest/initramfs-init" "$initramfs/init"
  (cd "$initramfs" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.gz"
  cp "$work/kernel/boot/vmlinuz-$release" "$work/vmlinuz"
}

# place WORK PATH: copies PATH (a directory of this machine) into the guest's
# root at the same path, so that the paths compiled into a tree hold there.
place() {
  local work=$1 path=$2
  mkdir -p "$work/root$path"
  tar -C "$path" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/root$path" -xf -
}

# boot WORK LOG: makes the root image and boots it; the console goes to LOG.
# Returns 0 when every line of the plan exited 0 and the machine powered off.
boot() {
  local work=$1 log=$2 size
  size=$(($(du -sm "$work/root" | cut -f1) + 2048))
  mkfs.ext4 -q -F -L guest-root -d "$work/root" "$work/root.img" "${size}M" >/dev/null
  local status=0
  timeout --kill-after=10 "$GUEST_TIMEOUT" "${GUEST_QEMU[@]}" \
    -smp "$GUEST_CPUS" -m "$GUEST_MEMORY" \
    -kernel "$work/vmlinuz" -initrd "$work/initramfs.gz" -append "$GUEST_COMMAND_LINE" \
    -drive "if=none,file=$work/root.img,format=raw,id=root" -device virtio-blk-device,drive=root \
    </dev/null >"$log" 2>&1 || status=$?
  if ((status == 124 || status == 137)); then
    echo "guest: no power-off within $GUEST_TIMEOUT s; console: $log"
    return 1
  fi
  grep -a '^ota-guest: ' "$log" | tr -d '\r'
  local lines failed
  lines=$(grep -c . "$work/root/guest/plan")
  failed=$(grep -a '^ota-guest: .*: exit [0-9]' "$log" | tr -d '\r' | grep -cv ': exit 0 ' || true)
  if ! grep -aq '^ota-guest: done' "$log" ||
    (($(grep -a '^ota-guest: .*: exit [0-9]' "$log" | grep -c .) != lines)) || ((failed > 0)); then
    echo "guest: failed (qemu exit $status); console: $log"
    return 1
  fi
}

unit_tests() {
  local work=${OTA_FINISH_GUEST_WORK:-$OTA_FINISH_ROOT/build-guest}
  rm -rf "$work"
  mkdir -p "$work"
  assemble "$work"
  place "$work" "$OTA_FINISH_ROOT"
  : >"$work/root/guest/plan"
  local tree
  for tree in "$@"; do
    tree=$(cd "$tree" && pwd)
    mkdir -p "$work/root$tree"
    cp -a "$tree/." "$work/root$tree/"
    echo "unit-tests:$(basename "$tree") $tree/tests ./ota_finish_unit_tests" >>"$work/root/guest/plan"
  done
  local log=${OTA_FINISH_GUEST_LOG:-$work/console.log}
  boot "$work" "$log"
}

case ${1:-} in
  unit-tests)
    shift
    (($# > 0)) || {
      echo "usage: scripts/guest.sh unit-tests TREE..." >&2
      exit 2
    }
    unit_tests "$@"
    ;;
  *)
    echo "usage: scripts/guest.sh unit-tests TREE..." >&2
    exit 2
    ;;
esac
