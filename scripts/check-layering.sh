#!/usr/bin/env bash
# The folders of src/ stand on floors, from the roof (the command entry)
# to the ground (what every folder may use). A file may include a header of
# its own folder or of a folder below its own, never one above: an include
# that runs upward fails the check, and so would a folder that is not on a
# floor. Nothing in src/ may include from tools/, tests/, bench/ or fuzz/,
# which may all use src/. With no include running upward there can be no
# include cycle between folders. docs/architecture.md draws the floors.
#
#   scripts/check-layering.sh [ROOT]   checks ROOT (default: this checkout)
#
# Prints each offending include; exit 1 if any.
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$root"

# Roof first.
floors=(cli finish manifest store pins recovery env fs kernel_text build_pins base)

declare -A rank
for i in "${!floors[@]}"; do rank[${floors[$i]}]=$i; done

status=0
for folder in src/*/; do
  folder=${folder%/}
  folder=${folder#src/}
  if [[ -z ${rank[$folder]+set} ]]; then
    echo "src/$folder: a folder that stands on no floor"
    status=1
  fi
done

while IFS= read -r -d '' source; do
  from=${source#src/}
  from=${from%%/*}
  [[ -n ${rank[$from]+set} ]] || continue
  line_number=0
  while IFS= read -r line; do
    line_number=$((line_number + 1))
    [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
    included=${BASH_REMATCH[1]}
    if [[ $included != */* ]]; then
      # A bare name resolves beside the file only: it must be there.
      if [[ ! -f $(dirname "$source")/$included ]]; then
        echo "$source:$line_number: \"$included\" is not beside it"
        status=1
      fi
      continue
    fi
    to=${included%%/*}
    case $to in
      tools | tests | bench | fuzz | ..)
        echo "$source:$line_number: \"$included\" reaches out of src/"
        status=1
        continue
        ;;
    esac
    if [[ -z ${rank[$to]+set} ]]; then
      echo "$source:$line_number: \"$included\" names no folder of src/"
      status=1
    elif ((rank[$to] < rank[$from])); then
      echo "$source:$line_number: \"$included\" runs upward ($from includes $to)"
      status=1
    fi
  done <"$source"
done < <(find src -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 | sort -z)
exit $status
