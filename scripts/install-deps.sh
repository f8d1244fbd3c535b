#!/usr/bin/env bash
# Installs the Debian packages the build needs. Quiet and quick when all are present.
# dpkg-dev gives CPack dpkg-shlibdeps for the Debian package, groff-base the
# manual page check. With the argument "fuzz" also clang and its runtimes, for
# scripts/fuzz.sh only; with "bazel" also Bazel and nginx, for the
# remote-cache test of the build planner (tests/bazel_remote_cache.sh) only.
# With the argument "windows" also the mingw-w64 cross compiler (posix
# threads), zlib for that target, Wine and xz for unpacking Debian source
# packages, for scripts/build-windows.sh.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libstb-dev libopenexr-dev libcjson-dev
          libzip-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev unzip python3
          dpkg-dev groff-base)
case "${1:-}" in
  fuzz) packages+=(clang libclang-rt-14-dev) ;;
  bazel) packages+=(bazel-bootstrap nginx) ;;
  windows) packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
                      libz-mingw-w64-dev wine64 xz-utils) ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
