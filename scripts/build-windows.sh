#!/usr/bin/env bash
# Cross-builds the 64-bit Windows programs (tavrole-cook.exe, tavrole-codec.exe,
# the sample generators and the portable unit tests) into build-windows/,
# after building the static dependencies into build-windows/windows-deps/
# (once; later runs reuse them). Each .exe is self-contained: no DLL beside it.
# Extra arguments go to CMake; BUILD_DIR picks another folder; targets to
# build can be named in TARGETS (default: all).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-windows}
bash "$root/scripts/windows-deps.sh" "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DTAVROLE_WINDOWS_PREFIX="$build/windows-deps/prefix" \
      -DTAVROLE_BENCH=OFF "$@" >/dev/null
targets=()
for t in ${TARGETS:-}; do targets+=(-t "$t"); done
cmake --build "$build" "${targets[@]}"
