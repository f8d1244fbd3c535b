#!/usr/bin/env bash
# Configures and builds tavrole-cook (Release) into build/. Extra arguments go
# to CMake, e.g. -DTAVROLE_SANITIZE=ON; BUILD_DIR picks another folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$build"
