#!/usr/bin/env bash
# The layering check fails on what it must catch: each case copies src/,
# makes one change, and expects the check to fail naming it; the untouched
# copy must pass.
set -euo pipefail
project=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
check=$project/scripts/check-layering.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fresh_copy() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  cp -r "$project/src" "$work/tree/src"
}

# expect_failure NAME EXPECTED-TEXT: the check on the copy fails and says so.
expect_failure() {
  local name=$1 expected=$2 output
  if output=$("$check" "$work/tree" 2>&1); then
    echo "FAIL $name: the check passed"
    exit 1
  fi
  if [[ $output != *"$expected"* ]]; then
    echo "FAIL $name: expected \"$expected\" in:"
    echo "$output"
    exit 1
  fi
  echo "ok   $name"
}

fresh_copy
"$check" "$work/tree" >/dev/null || { echo "FAIL the untouched copy does not pass"; exit 1; }
echo "ok   the untouched copy passes"

fresh_copy
printf '#include "cli/command_driver.h"\n' >>"$work/tree/src/base/error.cpp"
expect_failure "the ground includes the roof" "runs upward (base includes cli)"

fresh_copy
printf '#include "finish/finish_result.h"\n' >>"$work/tree/src/manifest/canonical_manifest.cpp"
expect_failure "a proof includes the phases" "runs upward (manifest includes finish)"

fresh_copy
printf '#include "tools/status/status_report.h"\n' >>"$work/tree/src/store/store_guard.cpp"
expect_failure "src includes a tool" "reaches out of src/"

fresh_copy
mkdir "$work/tree/src/misc"
printf '#include "base/error.h"\n' >"$work/tree/src/misc/helper.cpp"
expect_failure "a folder on no floor" "src/misc: a folder that stands on no floor"

fresh_copy
printf '#include "no_such_header.h"\n' >>"$work/tree/src/fs/sha256.cpp"
expect_failure "a bare name from elsewhere" "\"no_such_header.h\" is not beside it"
