#!/usr/bin/env bash
# The whole flow on a simulated device, in one command: build, boot a
# device, survey it, build the program with its pins, make a key and a fresh
# signed manifest, run inspect and finish, show the results, the journal and
# the status report, then a second device whose finish is cut short and its
# status report; shut the devices down.
set -euo pipefail
OTA_FINISH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/lib.sh
source "$OTA_FINISH_ROOT/scripts/lib.sh"

# Package installation (a fresh machine only) goes to a log, so that the
# first screen shows the flow.
packages_log=/tmp/ota-finish-demo-packages.log
if ! ensure_packages >"$packages_log" 2>&1; then
  cat "$packages_log" >&2
  exit 1
fi
if [[ -s $packages_log ]]; then
  echo "== packages installed quietly (log: $packages_log)"
else
  echo "== packages present"
fi
echo "== build"
build_tree "$OTA_FINISH_ROOT/build" >/dev/null
build=$OTA_FINISH_ROOT/build
devsim=$build/tests/devsim/devsim
sign=$build/tools/ota-finish-sign

work=$(mktemp -d /tmp/ota-finish-demo.XXXXXX)
device=$work/device
stopped_device=$work/stopped-device
cleanup() {
  "$devsim" shutdown "$device" >/dev/null 2>&1 || true
  "$devsim" shutdown "$stopped_device" >/dev/null 2>&1 || true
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
echo "what it was built from (ota-backup-finish.build-info):"
sed 's/^/  /' "$work/ota-backup-finish.build-info"
program=$("$devsim" install "$device" "$work/ota-backup-finish")
echo "installed as $program; on the device, ota-finish-survey --program-digest $program:"
"$devsim" exec "$device" -- "$survey" --program-digest "$program" | sed 's/^/  /'

step "issue a fresh signed manifest and copy it to the device"
mkdir -m 0700 "$work/signed"
"$sign" issue --pins "$work/pins.json" --key "$work/finish.key" --out "$work/signed" |
  sed '1s/^/manifest sha256 /' 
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

status_tool=$("$devsim" install "$device" "$build/tools/ota-finish-status")
status_report() {
  echo "\$ ota-finish-status"
  local status=0
  "$devsim" exec "$1" -- "$status_tool" || status=$?
  echo "(exit status $status)"
}
step "the status report of the completed device (read-only)"
status_report "$device"

step "a second device, whose finish is cut short"
echo "A fresh device, surveyed, built for and signed as above; its finish is"
echo "killed (strace) right after the backup was taken into the finish"
echo "directory for its removal: the record already says completed."
"$devsim" boot "$stopped_device" >/dev/null
survey=$("$devsim" install "$stopped_device" "$build/tools/ota-finish-survey")
"$devsim" exec "$stopped_device" -- "$survey" \
  --public-key "$(cat "$work/finish.pub")" \
  --release-context "$(printf 'release-context' | sha256sum | cut -c1-64)" \
  --ota-command 3f1c2a9e-7b4d-4e21-9a6f-0c5d8e2b1a47 --ota-database-id 4187 >"$work/pins2.json"
"$build/ota-finish-build-pinned" "$work/pins2.json" "$work/ota-backup-finish-2"
program=$("$devsim" install "$stopped_device" "$work/ota-backup-finish-2")
mkdir -m 0700 "$work/signed2"
"$sign" issue --pins "$work/pins2.json" --key "$work/finish.key" --out "$work/signed2" >/dev/null
for file in manifest.json manifest.sig; do
  install -m 0600 -o root -g root "$work/signed2/$file" \
    "$("$devsim" path "$stopped_device" "$finish_dir/$file")"
done
status_tool=$("$devsim" install "$stopped_device" "$build/tools/ota-finish-status")
# The second unlinkat of a run is the removal of the backup under its
# holding name (the first removes the intent's temporary name): killed on
# entry, the call never runs.
echo "\$ strace --inject=unlinkat:error=EIO:signal=KILL:when=2 ota-backup-finish finish ..."
status=0
"$devsim" exec "$stopped_device" -- "$(command -v strace)" -o /dev/null \
  --inject=unlinkat:error=EIO:signal=KILL:when=2 "$program" finish \
  "$finish_dir/manifest.json" "$finish_dir/manifest.sig" || status=$?
echo "(exit status $status: killed, no result line)"
step "the status report of the stopped device (read-only)"
status_report "$stopped_device"

step "shut down"
"$devsim" shutdown "$stopped_device"
"$devsim" shutdown "$device"
