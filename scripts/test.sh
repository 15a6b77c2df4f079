#!/usr/bin/env bash
# Builds the project twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the whole test suite in both trees.
# Builds it twice more for 32-bit ARM (armhf: glibc's default widths, and
# 64-bit file offsets) and runs the unit tests there under qemu-arm; the
# plain tree's device tests also run the armhf program of the 64-bit-offset
# tree (bionic's widths for inodes, sizes and directory entries) on a
# simulated device. The armhf tree of the default widths compiles the device
# program's sources with conversion warnings as errors (the 32-bit check).
# Any failing test or sanitizer report fails the run.
#
#   scripts/test.sh           everything (what CI runs)
#   scripts/test.sh --quick   the plain tree only: unit tests, corpus replays
#                             and the source check; no device, no sanitizers,
#                             no armhf (docs/testing.md)
#
# Each stage prints its time; the last line gives the total.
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
# stage NAME COMMAND...: runs one stage, and prints and records its time.
stage() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  local took=$((SECONDS - start))
  stage_times+=("$(printf '%5d s  %s' "$took" "$name")")
  echo "== $name: ${took} s"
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

# The armhf device tests of the plain tree run the 64-bit-offset tree's
# programs: that tree is built first.
stage "build (armhf, 64-bit file offsets: 64-bit off_t, st_ino, st_size; 32-bit time_t)" \
  build_armhf_tree "$armhf_lfs" "-D_FILE_OFFSET_BITS=64"
stage "build (armhf, glibc's default widths: 32-bit off_t, st_ino, st_size, time_t; conversion warnings)" \
  build_armhf_tree "$armhf" "" -DOTA_FINISH_CONVERSION_CHECK=ON -- ota_finish_unit_tests
stage "build" build_tree "$plain" -DOTA_FINISH_ARMHF_BUILD="$armhf_lfs"
stage "build (address and undefined-behaviour sanitizers)" \
  build_tree "$OTA_FINISH_ROOT/build-sanitize" -DOTA_FINISH_SANITIZE=ON

# Device suites run one at a time (a CTest resource lock), beside the tests
# that need no device.
stage "tests" ctest --test-dir "$plain" --output-on-failure -j "$jobs"
# This test holds inspect at the last open of each pinned file, found by
# counting opens in a traced run; in the sanitized build the stage file's
# case never reaches that pause (and the test then waits out its timeout).
# It runs in the plain tree, which builds the same system code.
plain_tree_only='^FinishOnDevice\.CopyPutInPlaceBeforeTheLastOpenIsRefused$'
sanitized_tests() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$OTA_FINISH_ROOT/build-sanitize" --output-on-failure -j "$jobs" \
      -E "$plain_tree_only"
}
stage "tests (sanitizers)" sanitized_tests
# The strace-driven fault tests count the traced program's own calls; under
# qemu-arm strace would see the emulator's as well.
host_only='^(SigningToolInterrupted|JournalFaults)\.'
stage "unit tests (armhf under qemu-arm, glibc's default widths)" \
  ctest --test-dir "$armhf" --output-on-failure -j "$jobs" -E "$host_only"
stage "unit tests (armhf under qemu-arm, 64-bit file offsets)" \
  ctest --test-dir "$armhf_lfs" --output-on-failure -j "$jobs" -E "$host_only"
finish
