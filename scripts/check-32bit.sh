#!/usr/bin/env bash
# The target is 32-bit ARM: off_t, size_t and long are 32 bits there. Every
# source of the device program is compiled for a 32-bit target (i386, which
# shares those widths) with conversion warnings as errors, so that a value
# narrowed without a cast fails here first.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
status=0
for source in $(git ls-files 'src/*.cpp' 2>/dev/null || find src -name '*.cpp'); do
  g++ -m32 -std=c++17 -Wall -Wextra -Wshadow -Wformat=2 -Wconversion -Wno-sign-conversion \
    -Werror -fsyntax-only -Isrc -isystem /usr/include/android "$source" || status=1
done
exit $status
