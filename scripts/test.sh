#!/usr/bin/env bash
# Builds the project twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the whole test suite in both trees.
# Builds it twice more for 32-bit ARM (armhf: glibc's default widths, and
# 64-bit file offsets) and runs the unit tests there under qemu-arm; the
# plain tree's device tests also run the armhf program of the 64-bit-offset
# tree (bionic's widths for inodes, sizes and directory entries) on a
# simulated device. Any failing test or sanitizer report fails the run.
set -euo pipefail
OTA_FINISH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/lib.sh
source "$OTA_FINISH_ROOT/scripts/lib.sh"

ensure_packages

armhf=$OTA_FINISH_ROOT/build-armhf
armhf_lfs=$OTA_FINISH_ROOT/build-armhf-lfs
armhf_seconds=0
armhf_timed() {
  local start=$SECONDS
  "$@"
  armhf_seconds=$((armhf_seconds + SECONDS - start))
}

echo "== build"
build_tree "$OTA_FINISH_ROOT/build" -DOTA_FINISH_ARMHF_BUILD="$armhf_lfs"
echo "== build (address and undefined-behaviour sanitizers)"
build_tree "$OTA_FINISH_ROOT/build-sanitize" -DOTA_FINISH_SANITIZE=ON

echo "== build (armhf, glibc's default widths: 32-bit off_t, st_ino, st_size, time_t)"
armhf_timed build_armhf_tree "$armhf" "" ota_finish_unit_tests
echo "== build (armhf, 64-bit file offsets: 64-bit off_t, st_ino, st_size; 32-bit time_t)"
armhf_timed build_armhf_tree "$armhf_lfs" "-D_FILE_OFFSET_BITS=64"

echo "== 32-bit check of the device program's sources"
"$OTA_FINISH_ROOT/scripts/check-32bit.sh"

echo "== tests"
ctest --test-dir "$OTA_FINISH_ROOT/build" --output-on-failure -j "$(nproc)"
# This test holds inspect at the last open of each pinned file, found by
# counting opens in a traced run; in the sanitized build the stage file's
# case never reaches that pause (and the test then waits out its timeout).
# It runs in the plain tree, which builds the same system code.
plain_tree_only='^FinishOnDevice\.CopyPutInPlaceBeforeTheLastOpenIsRefused$'
echo "== tests (sanitizers)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$OTA_FINISH_ROOT/build-sanitize" --output-on-failure -j "$(nproc)" \
    -E "$plain_tree_only"
# The strace-driven fault tests count the traced program's own calls; under
# qemu-arm strace would see the emulator's as well.
host_only='^(SigningToolInterrupted|JournalFaults)\.'
echo "== unit tests (armhf under qemu-arm, glibc's default widths)"
armhf_timed ctest --test-dir "$armhf" --output-on-failure -j "$(nproc)" -E "$host_only"
echo "== unit tests (armhf under qemu-arm, 64-bit file offsets)"
armhf_timed ctest --test-dir "$armhf_lfs" --output-on-failure -j "$(nproc)" -E "$host_only"
echo "== armhf builds and unit tests took ${armhf_seconds} s" \
  "(the armhf device tests ran with the plain tree's tests)"
echo "== all tests passed"
