#!/usr/bin/env bash
# torn-seeds.sh FILE DIR NAME: writes DIR/NAME-torn-LLLL for every length L
# from 0 to one byte short of FILE's: every prefix a crash can leave of a
# file written front to back (a record, an intent or journal line).
set -euo pipefail
if (($# != 3)); then
  echo "usage: $0 FILE DIR NAME" >&2
  exit 2
fi
file=$1 dir=$2 name=$3
size=$(stat -c %s "$file")
mkdir -p "$dir"
for ((length = 0; length < size; length++)); do
  head -c "$length" "$file" >"$(printf '%s/%s-torn-%04d' "$dir" "$name" "$length")"
done
