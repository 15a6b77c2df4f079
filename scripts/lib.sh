# Shared by the project's scripts: package installation and the build.
# shellcheck shell=bash

OTA_FINISH_PACKAGES=(
  cmake g++ g++-multilib make pkg-config
  android-libboringssl-dev rapidjson-dev
  googletest libgtest-dev libgmock-dev
  e2fsprogs util-linux iproute2 strace
)

# Installs the Debian packages the project needs, by name, when any is missing.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "${OTA_FINISH_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if ((${#missing[@]} > 0)); then
    echo "== installing: ${missing[*]}"
    local sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
  fi
}

# build_tree DIR [extra cmake arguments...]: configure and build one tree.
build_tree() {
  local dir=$1
  shift
  cmake -S "$OTA_FINISH_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}
