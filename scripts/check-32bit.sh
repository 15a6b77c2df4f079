#!/usr/bin/env bash
# The target is 32-bit ARM: off_t, size_t, long and time_t are 32 bits there.
# Every source of the device program is compiled with the armhf cross
# compiler (the target's own widths) with conversion warnings as errors, so
# that a value narrowed without a cast fails here first. (Debian's cross
# compilers and g++-multilib cannot be installed together, so this is not
# an i386 -m32 check.)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
status=0
for source in $(git ls-files 'src/*.cpp' 2>/dev/null || find src -name '*.cpp'); do
  arm-linux-gnueabihf-g++ -std=c++17 -Wall -Wextra -Wshadow -Wformat=2 -Wconversion \
    -Wno-sign-conversion -Werror -fsyntax-only -Isrc -isystem /usr/include/android \
    "$source" || status=1
done
exit $status
