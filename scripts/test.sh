#!/usr/bin/env bash
# Builds the project twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the whole test suite in both trees.
# Any failing test or sanitizer report fails the run.
set -euo pipefail
OTA_FINISH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/lib.sh
source "$OTA_FINISH_ROOT/scripts/lib.sh"

ensure_packages

echo "== build"
build_tree "$OTA_FINISH_ROOT/build"
echo "== build (address and undefined-behaviour sanitizers)"
build_tree "$OTA_FINISH_ROOT/build-sanitize" -DOTA_FINISH_SANITIZE=ON

echo "== 32-bit check of the device program's sources"
"$OTA_FINISH_ROOT/scripts/check-32bit.sh"

echo "== tests"
ctest --test-dir "$OTA_FINISH_ROOT/build" --output-on-failure -j "$(nproc)"
echo "== tests (sanitizers)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$OTA_FINISH_ROOT/build-sanitize" --output-on-failure -j "$(nproc)"
echo "== all tests passed"
