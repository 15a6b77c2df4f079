#!/usr/bin/env bash
# Builds the project twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the test suite in both trees (the
# sanitized tree leaves out the runs named in docs/testing.md, "Trees").
# Builds it twice more for 32-bit ARM (armhf: glibc's default widths, and
# 64-bit file offsets) and runs the unit tests there under qemu-arm, then
# every one of them as 32-bit code on a 32-bit ARM kernel (scripts/guest.sh,
# qemu-system-arm); the
# plain tree's device tests also run the armhf program of the 64-bit-offset
# tree (bionic's widths for inodes, sizes and directory entries) on a
# simulated device. The armhf tree of the default widths compiles the device
# program's sources with conversion warnings as errors (the 32-bit check).
# Any failing test or sanitizer report fails the run.
#
#   scripts/test.sh           everything (what CI runs)
#   scripts/test.sh --quick   the plain tree only: unit tests, corpus replays
#                             and the source checks; no device, no sanitizers,
#                             no armhf (docs/testing.md)
#
# The sanitized tree's tests run beside the plain tree's, the armhf trees
# beside the plain tree's counted runs (docs/testing.md, "Schedule"). Each
# stage prints its time; the last line gives the total.
set -euo pipefail
OTA_FINISH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/lib.sh
source "$OTA_FINISH_ROOT/scripts/lib.sh"

quick=0
case ${1:-} in
  "") ;;
  --quick) quick=1 ;;
  *)
    echo "usage: scripts/test.sh [--quick]" >&2
    exit 2
    ;;
esac

ensure_packages

jobs=$(nproc)
run_start=$SECONDS
stage_times=()
# stage NAME COMMAND...: runs one stage, prints and records its time, and
# returns the command's status.
stage() {
  local name=$1 start=$SECONDS status=0
  shift
  echo "== $name"
  "$@" || status=$?
  local took=$((SECONDS - start))
  stage_times+=("$(printf '%5d s  %s' "$took" "$name")")
  echo "== $name: ${took} s"
  return "$status"
}
finish() {
  echo "== stage times"
  printf '%s\n' "${stage_times[@]}"
  echo "== all tests passed in $((SECONDS - run_start)) s"
}

plain=$OTA_FINISH_ROOT/build
if ((quick)); then
  stage "build" build_tree "$plain"
  stage "tests without a device (unit, corpus, source)" \
    ctest --test-dir "$plain" --output-on-failure -j "$jobs" -L '^(unit|corpus|source)$'
  finish
  exit 0
fi

armhf=$OTA_FINISH_ROOT/build-armhf
armhf_lfs=$OTA_FINISH_ROOT/build-armhf-lfs
sanitize=$OTA_FINISH_ROOT/build-sanitize

# The armhf device tests of the plain tree run the 64-bit-offset tree's
# programs, and the 32-bit ARM guest runs both armhf trees' suites for the
# whole of the run: the armhf trees are built first, with the simulated
# device and its suites for the guest.
stage "build (armhf, 64-bit file offsets: 64-bit off_t, st_ino, st_size; 32-bit time_t)" \
  build_armhf_tree "$armhf_lfs" "-D_FILE_OFFSET_BITS=64" -DOTA_FINISH_GUEST_DEVICE_TESTS=ON
stage "build (armhf, glibc's default widths: 32-bit off_t, st_ino, st_size, time_t; conversion warnings)" \
  build_armhf_tree "$armhf" "" -DOTA_FINISH_CONVERSION_CHECK=ON -DOTA_FINISH_GUEST_DEVICE_TESTS=ON -- \
  ota_finish_unit_tests ota_finish_crash_model_tests ota_finish_device_tests ota-finish-reliability

work=$(mktemp -d)
# A run that stops early stops what it started in the background too (the
# guest's machines among them). The trap runs under set -e: a kill with no
# job left to stop fails, and would turn a passing run's status into 2.
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

# beside NAME LOG TIMES COMMAND...: runs the command (a function of stages)
# in the background with its output in LOG and its stages' times in TIMES;
# sets beside_pid.
beside() {
  local name=$1 log=$2 times=$3
  shift 3
  echo "== $name: starts in the background; its output follows when it ends"
  (
    first=${#stage_times[@]}
    status=0
    "$@" || status=$?
    printf '%s\n' "${stage_times[@]:first}" >"$times"
    exit "$status"
  ) >"$log" 2>&1 &
  beside_pid=$!
}
# joined NAME LOG TIMES [PID]: waits for the background run (PID, or the
# last one started), prints its output, takes its stage times; returns its
# status.
joined() {
  local name=$1 log=$2 times=$3 pid=${4:-$beside_pid} status=0
  wait "$pid" || status=$?
  echo "== $name: its output"
  cat "$log"
  mapfile -t -O "${#stage_times[@]}" stage_times <"$times"
  return "$status"
}

# The 32-bit ARM guest (scripts/guest.sh) boots its own kernel, whose loop
# devices and namespaces are its own: its runs touch no device of this
# machine's and go on beside every stage below. Six boots side by side:
# both trees' unit tests, each tree's device suites in two parts, the
# second with the reliability runs, and the SELinux boot: the kernel with
# SELinux on, enforcing the test policy, runs the 64-bit-offset tree's
# SELinux suite (tests/guest/machine.sh names them all).
guest_stage() {
  local name=$1
  shift
  stage "$name" "$OTA_FINISH_ROOT/scripts/guest.sh" "$@"
}
guest_names=() guest_pids=()
# on_guest NAME GUEST-ARGUMENT...: one boot of the guest in the background.
on_guest() {
  local index=${#guest_names[@]}
  beside "$1" "$work/guest-$index.log" "$work/guest-$index.times" guest_stage "$@"
  guest_names+=("$1")
  guest_pids+=("$beside_pid")
}
guest_start=$SECONDS
on_guest "unit tests (armhf, both trees, every test, on the 32-bit ARM kernel)" \
  unit-tests "$armhf_lfs" "$armhf"
for part in 1 2; do
  on_guest "device suites, part $part (armhf, 64-bit file offsets, on the 32-bit ARM kernel)" \
    suites "$armhf_lfs" "$part"
  on_guest "device suites, part $part (armhf, glibc's default widths, on the 32-bit ARM kernel)" \
    suites "$armhf" "$part"
done
on_guest "SELinux suite (armhf, 64-bit file offsets, on the 32-bit ARM kernel with SELinux enforcing)" \
  selinux "$armhf_lfs"

stage "build" build_tree "$plain" -DOTA_FINISH_ARMHF_BUILD="$armhf_lfs"
stage "build (address and undefined-behaviour sanitizers)" \
  build_tree "$sanitize" -DOTA_FINISH_SANITIZE=ON

# Within a tree, device suites run one at a time (a CTest resource lock),
# beside the tests that need no device.
#
# Counted runs strike the program at the Nth call of a system call counted
# in a reference run; the namespace proof makes a few calls per loop device
# attached anywhere in the kernel, so a device booted or shut down elsewhere
# between the two runs moves the count. They run last, with no other device
# on the machine: beside them only the armhf builds and unit tests, which
# boot none. All of them are plain-tree entries. (The crash states replay
# the operations of one traced run and strike nothing: they run with the
# uncounted tests.)
counted='^(FinishOnDevice\.CopyPutInPlaceBeforeTheLastOpenIsRefused|reliability_fault_matrix_short|reliability_status_states|races_short)$'
# This suite attaches loop devices over block devices (a device's system
# and data partitions). Every device's namespace proof asks each loop device
# in the kernel what backs it and refuses one over a block device, so a
# device of the other tree running meanwhile would be refused. It runs in
# each tree while no other device is on the machine: with the counted runs.
loops_over_block_devices='^DeviceNamespaceProofLoops\.'
# This test holds inspect at the last open of each pinned file, found by
# counting opens in a traced run; in the sanitized build the stage file's
# case never reaches that pause (and the test then waits out its timeout).
# It runs in the plain tree, which builds the same system code. So does the
# test that pinned builds are bit-identical from any checkout: the
# sanitizers' instrumentation records each object's source path, and no
# device program is ever a sanitized build.
plain_tree_only='^(FinishOnDevice\.CopyPutInPlaceBeforeTheLastOpenIsRefused|DeviceSurvey\.PinnedBuildsAreBitIdenticalAndSayWhatTheyAreBuiltFrom)$'
# The strace-driven fault tests count the traced program's own calls; under
# qemu-arm strace would see the emulator's as well. qemu-arm does not pass
# fanotify_init and fanotify_mark through (ENOSYS): the test that makes a
# fanotify group runs on the host.
host_only='^(SigningToolInterrupted|JournalFaults)\.|^TaskExamination\.FanotifyMarksOnTheDataPartition$'

sanitized_tests() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$sanitize" --output-on-failure -j "$jobs" "$@"
}

# The sanitized tree's tests beside the plain tree's uncounted ones: much of
# a device test's time is spent waiting (a device's boot, a traced
# program's pause), and two devices at once share nothing but the kernel
# (each has its own images, loop devices and namespaces).
sanitized_in_background() {
  stage "tests (sanitizers)" sanitized_tests -E "($plain_tree_only)|($loops_over_block_devices)"
}
# Both armhf trees' unit tests under qemu-arm use no device: they run
# beside the counted runs.
armhf_in_background() {
  stage "unit tests (armhf under qemu-arm, glibc's default widths)" \
    ctest --test-dir "$armhf" --output-on-failure -j "$jobs" -E "$host_only" &&
    stage "unit tests (armhf under qemu-arm, 64-bit file offsets)" \
      ctest --test-dir "$armhf_lfs" --output-on-failure -j "$jobs" -E "$host_only"
}

failed=()
side_start=$SECONDS
beside "the sanitized tree's tests" "$work/sanitized.log" "$work/sanitized.times" \
  sanitized_in_background
stage "tests (uncounted)" ctest --test-dir "$plain" --output-on-failure -j "$jobs" \
  -E "($counted)|($loops_over_block_devices)" || failed+=("the plain tree's uncounted tests")
joined "the sanitized tree's tests" "$work/sanitized.log" "$work/sanitized.times" ||
  failed+=("the sanitized tree's tests")
stage_times+=("$(printf '%5d s  %s' "$((SECONDS - side_start))" \
  "the plain tree's uncounted tests and the sanitized tree's, side by side")")

side_start=$SECONDS
beside "the armhf trees" "$work/armhf.log" "$work/armhf.times" armhf_in_background
stage "tests (counted runs and loops over block devices: the only devices on the machine)" \
  ctest --test-dir "$plain" --output-on-failure -j "$jobs" \
  -R "($counted)|($loops_over_block_devices)" || failed+=("the plain tree's counted runs and loops over block devices")
stage "tests (sanitizers: loops over block devices, the only devices on the machine)" \
  sanitized_tests -R "$loops_over_block_devices" ||
  failed+=("the sanitized tree's loops over block devices")
joined "the armhf trees" "$work/armhf.log" "$work/armhf.times" || failed+=("the armhf trees")
stage_times+=("$(printf '%5d s  %s' "$((SECONDS - side_start))" \
  "the counted tests and the armhf trees, side by side")")

for index in "${!guest_names[@]}"; do
  joined "${guest_names[index]}" "$work/guest-$index.log" "$work/guest-$index.times" \
    "${guest_pids[index]}" || failed+=("${guest_names[index]}")
done
stage_times+=("$(printf '%5d s  %s' "$((SECONDS - guest_start))" \
  "the 32-bit guest's six boots, side by side with everything after the armhf builds")")

if ((${#failed[@]} > 0)); then
  echo "== stage times"
  printf '%s\n' "${stage_times[@]}"
  printf '== failed: %s\n' "${failed[@]}"
  exit 1
fi
finish
