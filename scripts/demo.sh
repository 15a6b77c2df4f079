#!/usr/bin/env bash
# The whole flow on a simulated device, in one command: build, boot a
# device, survey it, build the program with its pins, make a key and a fresh
# signed manifest, run inspect and finish, show the results and the journal,
# shut the device down.
set -euo pipefail
OTA_FINISH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/lib.sh
source "$OTA_FINISH_ROOT/scripts/lib.sh"

ensure_packages
echo "== build"
build_tree "$OTA_FINISH_ROOT/build" >/dev/null
build=$OTA_FINISH_ROOT/build
devsim=$build/tests/devsim/devsim
sign=$build/tools/ota-finish-sign

work=$(mktemp -d /tmp/ota-finish-demo.XXXXXX)
device=$work/device
cleanup() {
  "$devsim" shutdown "$device" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }

step "boot a simulated device"
"$devsim" boot "$device"

step "make a signing key"
"$sign" keygen --private "$work/finish.key" --public "$work/finish.pub"

step "survey the device (read-only) into a pins file"
survey=$("$devsim" install "$device" "$build/tools/ota-finish-survey")
"$devsim" exec "$device" -- "$survey" \
  --public-key "$(cat "$work/finish.pub")" \
  --release-context "$(printf 'release-context' | sha256sum | cut -c1-64)" \
  --ota-command 3f1c2a9e-7b4d-4e21-9a6f-0c5d8e2b1a47 --ota-database-id 4187 >"$work/pins.json"
sed -n '1,20p' "$work/pins.json"
echo "  ... ($(wc -l <"$work/pins.json") lines in all)"

step "build ota-backup-finish with the device's pins"
"$build/ota-finish-build-pinned" "$work/pins.json" "$work/ota-backup-finish"
program=$("$devsim" install "$device" "$work/ota-backup-finish")
echo "installed as $program"

step "issue a fresh signed manifest and copy it to the device"
mkdir -m 0700 "$work/signed"
echo "manifest sha256 $("$sign" issue --pins "$work/pins.json" --key "$work/finish.key" --out "$work/signed")"
finish_dir=/data/.morvane-quarry781-fullflow-20261016/ota-backup-finish
for file in manifest.json manifest.sig; do
  install -m 0600 -o root -g root "$work/signed/$file" "$("$devsim" path "$device" "$finish_dir/$file")"
done

run() {
  echo "\$ ota-backup-finish $1 \$DIR/manifest.json \$DIR/manifest.sig"
  local status=0 started ended
  started=$(date +%s%N)
  "$devsim" exec "$device" -- "$program" "$1" "$finish_dir/manifest.json" \
    "$finish_dir/manifest.sig" || status=$?
  ended=$(date +%s%N)
  echo "(exit status $status, $(((ended - started) / 1000000)) ms)"
}

# The store, the stage file and the finish directory as the device shows them.
show_state() {
  "$devsim" exec "$device" -- /bin/sh -c "
    ls -lain /data/.morvane-ota-transactions /data/.morvane-ota-transactions/active 2>&1
    echo; ls -lin /data/.dozore-stage 2>&1
    echo; ls -lan $finish_dir
    if [ -e /data/.morvane-ota-transactions/active/record ]; then
      echo; echo '-- active/record:'; cat /data/.morvane-ota-transactions/active/record
    fi"
}

show_file() {
  local path
  path=$("$devsim" path "$device" "$finish_dir/$1")
  if [[ -e $path ]]; then cat "$path"; else echo "(no $1)"; fi
}

step "the device before: store, stage file, finish directory"
show_state
step "inspect (proves eligibility, changes nothing)"
run inspect
step "finish"
run finish
step "the device after"
show_state
step "operation intent ($finish_dir/operation.intent.v1)"
show_file operation.intent.v1
step "journal ($finish_dir/journal.v1)"
show_file journal.v1
step "a second finish refuses: the operation runs once per device"
run finish

step "shut down"
"$devsim" shutdown "$device"
