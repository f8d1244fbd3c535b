#!/usr/bin/env bash
# Installs the Debian packages the build needs. Quiet and quick when all are present.
# dpkg-dev gives CPack dpkg-shlibdeps for the Debian package, groff-base the
# manual page check. With the argument "fuzz" also clang and its runtimes, for
# scripts/fuzz.sh only; with "bazel" also Bazel and nginx, for the
# remote-cache test of the build planner (tests/bazel_remote_cache.sh) only.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libstb-dev libopenexr-dev libcjson-dev
          libzip-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev unzip python3
          dpkg-dev groff-base)
if [ "${1:-}" = fuzz ]; then packages+=(clang libclang-rt-14-dev); fi
if [ "${1:-}" = bazel ]; then packages+=(bazel-bootstrap nginx); fi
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
