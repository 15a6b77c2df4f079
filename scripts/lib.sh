# Shared by the project's scripts: package installation and the build.
# shellcheck shell=bash

OTA_FINISH_PACKAGES=(
  cmake g++ make pkg-config
  android-libboringssl-dev rapidjson-dev
  googletest libgtest-dev libgmock-dev
  e2fsprogs util-linux iproute2 strace
  # The compiler cache the builds share with the next run (ota_finish_ccache).
  ccache
  # fuser, beside which the benchmark times the consumer scan (docs/benchmarks.md).
  psmisc
  # The fuzzing tree (scripts/fuzz): clang and its libFuzzer runtime.
  clang libclang-rt-14-dev
  # The armhf cross build and its emulator (docs/armhf-and-android.md).
  # BoringSSL's -dev package cannot be installed for two architectures at
  # once: the native one brings the headers, and the armhf build links the
  # armhf runtime library by its file name.
  g++-arm-linux-gnueabihf qemu-user-static
  android-libboringssl:armhf libgtest-dev:armhf
  # The 32-bit ARM guest (scripts/guest.sh): the emulated machine, and what
  # makes its initramfs. Its kernel and programs are armhf packages that the
  # script downloads and unpacks (tests/guest/machine.sh).
  qemu-system-arm cpio
  # The guest's SELinux boot: its policy (tests/guest/selinux), compiled
  # here from CIL into the binary policy the guest's kernel loads.
  secilc
)

# Architectures whose packages (the ":arch" names above) come from Debian's
# multiarch archive.
OTA_FINISH_FOREIGN_ARCHITECTURES=(armhf)

# package_installed NAME[:ARCH]: whether the package is installed for ARCH,
# or without one for the native architecture (or "all"). A bare name alone
# would also match another architecture's copy.
package_installed() {
  local name=${1%%:*} want=${1#*:}
  [[ $want != "$1" ]] || want=$(dpkg --print-architecture)
  dpkg-query -W -f='${Architecture} ${db:Status-Abbrev}\n' "$name" 2>/dev/null |
    grep -Eq "^($want|all) ii"
}

# Installs the Debian packages the project needs, by name, when any is
# missing; first enables the foreign architectures they need.
ensure_packages() {
  local sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  local arch
  for arch in "${OTA_FINISH_FOREIGN_ARCHITECTURES[@]}"; do
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      echo "== enabling architecture $arch"
      "${sudo[@]}" dpkg --add-architecture "$arch"
    fi
  done
  local missing=()
  local pkg
  for pkg in "${OTA_FINISH_PACKAGES[@]}"; do
    package_installed "$pkg" || missing+=("$pkg")
  done
  if ((${#missing[@]} > 0)); then
    echo "== installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
  fi
}

# The compiler cache: a directory outside the clone, so that a developer's
# builds warm it for the CI run that follows on the same machine in a fresh
# clone at another path. Paths under the clone are hashed relative to its
# root (base_dir), and the working directory is left out of the hash
# (hash_dir): a hit from another clone keeps that clone's directory in its
# debug information, which only a debugger reads.
ota_finish_ccache() {
  export CCACHE_DIR=${CCACHE_DIR:-/var/cache/ota-finish-ccache}
  export CCACHE_BASEDIR=$OTA_FINISH_ROOT
  export CCACHE_NOHASHDIR=1
  mkdir -p "$CCACHE_DIR"
  OTA_FINISH_LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
}

# build_tree DIR [extra cmake arguments...]: configure and build one tree.
build_tree() {
  local dir=$1
  shift
  ota_finish_ccache
  cmake -S "$OTA_FINISH_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${OTA_FINISH_LAUNCHER[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}

# build_armhf_tree DIR FLAGS [CMAKE-ARGUMENT...] [-- TARGET...]: configure a
# 32-bit ARM tree (cmake/toolchain-armhf.cmake) with FLAGS added to the C and
# C++ flags and the further cmake arguments, and build the targets
# (everything when none are named).
build_armhf_tree() {
  local dir=$1 flags=$2
  shift 2
  local arguments=() targets=()
  while (($# > 0)) && [[ $1 != -- ]]; do
    arguments+=("$1")
    shift
  done
  if (($# > 0)); then
    shift
    (($# == 0)) || targets=(--target "$@")
  fi
  ota_finish_ccache
  cmake -S "$OTA_FINISH_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${OTA_FINISH_LAUNCHER[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$OTA_FINISH_ROOT/cmake/toolchain-armhf.cmake" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" "${arguments[@]}" >/dev/null
  cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
}
