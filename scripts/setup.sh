#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running the agent need; with the
# argument `fuzz` also clang and libFuzzer for the harnesses of fuzz/, with `windows` also the
# Windows cross compiler, Wine and the tools that build the Windows libraries.
# Runs as root; does nothing when every package is already installed.
set -euo pipefail

packages=(
  g++ lld cmake ninja-build pkg-config
  libboost1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  libtomlplusplus-dev libcli11-dev libfmt-dev libexpected-dev
  libuchardet-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  python3 zlib1g-dev gdb
)
case "${1:-}" in
  fuzz)
    # llvm brings llvm-symbolizer, which names the source lines in a finding's stack.
    packages+=(clang libclang-rt-14-dev llvm)
    ;;
  windows)
    # The MinGW-w64 cross compiler (posix threads), Wine, and what building the Windows libraries
    # from Debian's source packages takes (scripts/setup-windows.sh).
    packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev wine wine64
      libz-mingw-w64-dev dpkg-dev xz-utils make perl googletest)
    ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
