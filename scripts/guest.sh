#!/usr/bin/env bash
# Runs programs of the armhf build trees on a 32-bit ARM kernel: Debian's
# armmp kernel under qemu-system-arm, booted from a small initramfs onto an
# ext4 root that holds the clone's sources and the trees at their own paths,
# the armhf runtime libraries and busybox (docs/armhf-and-android.md, "The
# 32-bit guest"). The machine is named in tests/guest/machine.sh.
#
#   scripts/guest.sh unit-tests TREE...   each tree's ota_finish_unit_tests
#                                         (and crash-model tests), every
#                                         test, in one boot
#   scripts/guest.sh device-tests FILTER TREE...
#                                         each tree's device suites that the
#                                         GoogleTest filter selects
#   scripts/guest.sh suites TREE PART     part PART (1, 2) of what the test
#                                         command runs of the tree's device
#                                         suites and reliability runs
#   scripts/guest.sh selinux TREE [FILTER]
#                                         the SELinux boot: the kernel with
#                                         SELinux on, enforcing the policy
#                                         of tests/guest/selinux, runs the
#                                         tree's SELinux suite (or the
#                                         suites FILTER selects)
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

# locked COMMAND...: runs the command holding the cache's lock, so that the
# boots a test run starts side by side neither download one package twice
# into the same file nor update the package lists at once.
locked() {
  mkdir -p "$cache/debs"
  (
    flock 9
    "$@"
  ) 9>"$cache/lock"
}

# have_lists: whether the package lists name the guest's kernel, else
# updates them once (a machine whose packages were all installed before may
# never have read the armhf lists, or read them long ago).
have_lists() {
  apt-cache policy "$GUEST_KERNEL_PACKAGE:$GUEST_ARCHITECTURE" | grep -q 'Candidate: [^(]' ||
    apt-get update -qq
}

# download NAME VERSION FILE: NAME's package into FILE, whole or not at all.
download() {
  local name=$1 version=$2 file=$3 part
  [[ -s $file ]] && return 0
  part=$(mktemp -d "$cache/debs/.part.XXXXXX")
  if (cd "$part" && apt-get download -q "$name:$GUEST_ARCHITECTURE=$version" >/dev/null 2>&1); then
    mv "$part"/*.deb "$file"
    rm -rf "$part"
  else
    rm -rf "$part"
    echo "guest: cannot download $name:$GUEST_ARCHITECTURE $version" >&2
    return 1
  fi
}

# fetch NAME: prints the path of NAME's armhf package in the cache,
# downloading the candidate version when the cache lacks it.
fetch() {
  local name=$1 version file
  version=$(apt-cache policy "$name:$GUEST_ARCHITECTURE" | awk '$1 == "Candidate:" { print $2 }')
  if [[ -z $version || $version == "(none)" ]]; then
    echo "guest: no $GUEST_ARCHITECTURE package $name" >&2
    return 1
  fi
  file="$cache/debs/${name}_${version//:/%3a}_$GUEST_ARCHITECTURE.deb"
  [[ -s $file ]] || locked download "$name" "$version" "$file"
  echo "$file"
}

# kernel_package: the versioned kernel package the metapackage depends on.
kernel_package() {
  apt-cache depends --no-recommends --no-suggests "$GUEST_KERNEL_PACKAGE:$GUEST_ARCHITECTURE" |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { sub(/:.*/, "", $2); print $2; exit }'
}

# closure: GUEST_PACKAGES and every armhf package they depend on, but those
# left out; packages of all architectures (scripts, data) are not needed.
closure() {
  local names=() name
  for name in "${GUEST_PACKAGES[@]}"; do names+=("$name:$GUEST_ARCHITECTURE"); done
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "${names[@]}" |
    awk -v arch=":$GUEST_ARCHITECTURE" '$0 !~ /^[ <]/ && substr($0, length($0) - length(arch) + 1) == arch {
      print substr($0, 1, length($0) - length(arch)) }' |
    LC_ALL=C sort -u | grep -vxF -f <(printf '%s\n' "${GUEST_PACKAGES_LEFT_OUT[@]}")
}

# assemble WORK: unpacks the kernel into WORK/kernel, the guest's programs
# into WORK/root and writes WORK/initramfs.gz.
assemble() {
  local work=$1 package deb
  locked have_lists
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
  for package in $(closure); do
    deb=$(fetch "$package")
    dpkg-deb -x "$deb" "$work/root"
  done
  # The layout of a Debian machine of today (and of this one): /bin, /sbin
  # and /lib are links into /usr, where the packages' files go, so that a
  # program is found by the paths the host's tests name.
  local top
  for top in bin sbin lib; do
    mkdir -p "$work/root/usr/$top"
    if [[ -d $work/root/$top && ! -L $work/root/$top ]]; then
      cp -a "$work/root/$top/." "$work/root/usr/$top/"
      rm -rf "${work:?}/root/$top"
    fi
    ln -s "usr/$top" "$work/root/$top"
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
  install -m 0755 "$OTA_FINISH_ROOT/tests/guest/security" "$work/root/guest/security"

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

# serve_builds SHARE: builds what the guest's ota-finish-build-pinned asks
# for (tests/guest/build-pinned-client), one request at a time, with the
# tree's own ota-finish-build-pinned of this machine (the path the request
# names, which must be one of this clone's trees), until it is killed.
serve_builds() {
  local share=$1 request name main entry status builder
  # Nothing here may end the loop: the guest would wait for good.
  set +e
  while :; do
    for request in "$share"/request.*; do
      [[ -d $request && $request != *.part ]] || continue
      name=${request##*/request.}
      main=$(cat "$request/main" 2>/dev/null)
      builder=$(cat "$request/builder" 2>/dev/null)
      entry=()
      if [[ -n $main ]]; then
        if [[ $main == "$OTA_FINISH_ROOT"/* && -f $main ]]; then
          entry=("$main")
        else
          entry=("$request/entry.${main##*.}")
          mv "$request/entry" "${entry[0]}"
        fi
      fi
      if [[ $builder == "$OTA_FINISH_ROOT"/build-*/ota-finish-build-pinned && -x $builder ]]; then
        (cd "$request" && "$builder" "$request/pins.json" "$request/out" "${entry[@]}") \
          >"$request/log" 2>&1
        status=$?
      else
        echo "guest build service: not a tree of this clone: $builder" >"$request/log"
        status=2
      fi
      echo "$status" >"$request/status"
      # The answer is the renamed directory: the guest removes it once read,
      # and no later look of this loop can take it for a new request.
      mv "$request" "$share/answer.$name"
    done
    sleep 0.1
  done
}

# boot WORK LOG [COMMAND-LINE]: makes the root image and boots it with
# GUEST_COMMAND_LINE and the further kernel arguments; the console goes to
# LOG. Returns 0 when every line of the plan exited 0 and the machine
# powered off.
boot() {
  local work=$1 log=$2 arguments=$GUEST_COMMAND_LINE${3:+ $3} size
  size=$(($(du -sm "$work/root" | cut -f1) + 6144))
  mkfs.ext4 -q -F -L guest-root -d "$work/root" "$work/root.img" "${size}M" >/dev/null
  local status=0 server
  rm -rf "$work/builds"
  mkdir -p "$work/builds"
  serve_builds "$work/builds" &
  server=$!
  timeout --kill-after=10 "$GUEST_TIMEOUT" "${GUEST_QEMU[@]}" \
    -smp "$GUEST_CPUS" -m "$GUEST_MEMORY" \
    -kernel "$work/vmlinuz" -initrd "$work/initramfs.gz" -append "$arguments" \
    -drive "if=none,file=$work/root.img,format=raw,id=root" -device virtio-blk-device,drive=root \
    -fsdev "local,id=builds,path=$work/builds,security_model=none" \
    -device virtio-9p-device,fsdev=builds,mount_tag=builds \
    </dev/null >"$log" 2>&1 || status=$?
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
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
  prepare "$work"
  local tree
  for tree in "$@"; do
    tree=$(cd "$tree" && pwd)
    place_tree "$work" "$tree"
    echo "unit-tests:$(basename "$tree") $tree/tests ./ota_finish_unit_tests" >>"$work/root/guest/plan"
    # The crash model's parser and rules, where the tree builds them.
    if [[ -x $tree/tests/reliability/ota_finish_crash_model_tests ]]; then
      echo "crash-model-tests:$(basename "$tree") $tree/tests/reliability ./ota_finish_crash_model_tests" \
        >>"$work/root/guest/plan"
    fi
  done
  local log=${OTA_FINISH_GUEST_LOG:-$work/console.log}
  boot "$work" "$log"
}

# place_tree WORK TREE: the tree at its own path in the guest, its
# ota-finish-build-pinned standing in for the host's build of it.
place_tree() {
  local work=$1 tree=$2
  mkdir -p "$work/root$tree"
  cp -a "$tree/." "$work/root$tree/"
  if [[ -e $tree/ota-finish-build-pinned ]]; then
    install -m 0755 "$OTA_FINISH_ROOT/tests/guest/build-pinned-client" "$work/root$tree/ota-finish-build-pinned"
  fi
}

# prepare WORK [selinux]: an empty work directory with the machine
# assembled and the clone's sources placed. The plan's first line checks
# that SELinux is off (tests/guest/security), or with "selinux" loads the
# test policy, compiled here, and sets it enforcing.
prepare() {
  local work=$1 security=${2:-none}
  rm -rf "$work"
  mkdir -p "$work"
  assemble "$work"
  place "$work" "$OTA_FINISH_ROOT"
  if [[ $security == selinux ]]; then
    # A binary policy is the same for every architecture: compiled once,
    # here, with this machine's secilc; the guest needs no SELinux tools.
    mkdir -p "$work/root/guest/selinux"
    secilc -o "$work/root/guest/selinux/policy" -f /dev/null "$OTA_FINISH_ROOT"/tests/guest/selinux/*.cil
    echo "security:selinux / /guest/security selinux /guest/selinux/policy" >"$work/root/guest/plan"
  else
    echo "security:none / /guest/security none" >"$work/root/guest/plan"
  fi
}

# device_tests FILTER TREE...: the device suites of each tree that the
# GoogleTest filter selects, one after another in one boot.
device_tests() {
  local work=${OTA_FINISH_GUEST_WORK:-$OTA_FINISH_ROOT/build-guest-devices}
  local filter=$1 tree
  shift
  prepare "$work"
  for tree in "$@"; do
    tree=$(cd "$tree" && pwd)
    place_tree "$work" "$tree"
    echo "devices:$(basename "$tree") $tree/tests/device ./ota_finish_device_tests --gtest_filter=$filter" \
      >>"$work/root/guest/plan"
  done
  boot "$work" "${OTA_FINISH_GUEST_LOG:-$work/console.log}"
}

# suites TREE PART: what scripts/test.sh runs on the guest of a tree's
# device suites (part PART of GUEST_DEVICE_PARTS, less GUEST_DEVICE_LEFT_OUT)
# and, in the last part, its reliability runs (GUEST_RELIABILITY_RUNS), in
# one boot of its own (tests/guest/machine.sh).
suites() {
  local tree part=$2
  tree=$(cd "$1" && pwd)
  ((part >= 1 && part <= ${#GUEST_DEVICE_PARTS[@]})) || {
    echo "guest: no part $part of the device suites" >&2
    return 2
  }
  local work=${OTA_FINISH_GUEST_WORK:-$OTA_FINISH_ROOT/build-guest-$(basename "$tree")-$part}
  prepare "$work"
  place_tree "$work" "$tree"
  local filter=${GUEST_DEVICE_PARTS[part - 1]} left_out run
  left_out=$(printf '%s:' "${GUEST_DEVICE_LEFT_OUT[@]}")
  if [[ $filter == *-* ]]; then filter+=":${left_out%:}"; else filter+="-${left_out%:}"; fi
  echo "devices:$(basename "$tree"):$part $tree/tests/device ./ota_finish_device_tests --gtest_filter=$filter" \
    >>"$work/root/guest/plan"
  if ((part == ${#GUEST_DEVICE_PARTS[@]})); then
    for run in "${GUEST_RELIABILITY_RUNS[@]}"; do
      echo "reliability:$(basename "$tree"):${run// /_} $tree/tests/reliability ./ota-finish-reliability $run" \
        >>"$work/root/guest/plan"
    done
  fi
  boot "$work" "${OTA_FINISH_GUEST_LOG:-$work/console.log}"
}

# selinux TREE [FILTER]: the SELinux boot (GUEST_SELINUX_COMMAND_LINE): the
# policy loaded and enforcing, then the tree's device suites that FILTER
# selects (GUEST_SELINUX_SUITES when none is given).
selinux() {
  local tree filter=${2:-$GUEST_SELINUX_SUITES}
  tree=$(cd "$1" && pwd)
  local work=${OTA_FINISH_GUEST_WORK:-$OTA_FINISH_ROOT/build-guest-$(basename "$tree")-selinux}
  prepare "$work" selinux
  place_tree "$work" "$tree"
  echo "devices:$(basename "$tree"):selinux $tree/tests/device ./ota_finish_device_tests --gtest_filter=$filter" \
    >>"$work/root/guest/plan"
  boot "$work" "${OTA_FINISH_GUEST_LOG:-$work/console.log}" "$GUEST_SELINUX_COMMAND_LINE"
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
  device-tests)
    shift
    (($# > 1)) || {
      echo "usage: scripts/guest.sh device-tests FILTER TREE..." >&2
      exit 2
    }
    device_tests "$@"
    ;;
  suites)
    (($# == 3)) || {
      echo "usage: scripts/guest.sh suites TREE PART" >&2
      exit 2
    }
    suites "$2" "$3"
    ;;
  selinux)
    (($# == 2 || $# == 3)) || {
      echo "usage: scripts/guest.sh selinux TREE [FILTER]" >&2
      exit 2
    }
    selinux "$2" "${3:-}"
    ;;
  *)
    echo "usage: scripts/guest.sh unit-tests TREE... | device-tests FILTER TREE... | suites TREE PART | selinux TREE [FILTER]" >&2
    exit 2
    ;;
esac
