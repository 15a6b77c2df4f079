#!/usr/bin/env bash
# Builds ota-backup-finish and runs it once, showing what it prints.
set -euo pipefail
OTA_FINISH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/lib.sh
source "$OTA_FINISH_ROOT/scripts/lib.sh"

ensure_packages
echo "== build"
build_tree "$OTA_FINISH_ROOT/build" >/dev/null
bin="$OTA_FINISH_ROOT/build/ota-backup-finish"
dir=/data/.morvane-quarry781-fullflow-20261016/ota-backup-finish

run() {
  echo
  echo "\$ ota-backup-finish $*"
  local status=0
  "$bin" "$@" || status=$?
  echo "(exit status $status)"
}

echo "== a wrong command line is refused with the usage text and status 3"
run inspect
echo
echo "== the two fixed paths reach the command driver"
run inspect "$dir/manifest.json" "$dir/manifest.sig"
cat <<'NOTE'

The driver is not part of this build yet, so it refuses honestly with
"finish_driver_unavailable" and status 3: nothing is proven, nothing changes.
NOTE
