#!/usr/bin/env bash
# Runs the vector layer, codec, material and sky tests on a build whose
# fastest vector path is SSE2 (-DTAVROLE_SIMD_MAX=sse2, build-sse2/): the
# AVX2 path left out, as on a processor without AVX2, so every cook in these
# tests takes the baseline kernels; the main run takes the fastest path the
# machine has. Also checks that such a build holds no AVX at all.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-sse2}
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVROLE_SIMD_MAX=sse2 -DTAVROLE_BENCH=OFF >/dev/null
targets=(tavrole-cook tavrole-codec)
for source in "$root"/tests/test_simd*.cpp "$root"/tests/test_codec*.cpp "$root"/tests/test_bc*.cpp \
              "$root"/tests/test_material*.cpp "$root"/tests/test_sky*.cpp; do
  targets+=("$(basename "$source" .cpp)")
done
cmake --build "$build" --target "${targets[@]}"
cd "$build"
# The tests of the executables left unbuilt show up as TARGET_NOT_BUILT.
ctest --output-on-failure -j 2 -E '_NOT_BUILT$' -LE shipping
ctest --output-on-failure -R '^isa_separation'
