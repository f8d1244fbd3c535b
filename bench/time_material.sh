#!/usr/bin/env bash
# Times the material command as a process, three runs each, on the sample
# level's three materials (run scripts/sample.sh first): rock (albedo and
# height, so normals and occlusion are derived), tiles (albedo and normal)
# and lava (albedo, occlusion and emission), all 1024 x 1024. Prints every
# run's seconds (wall clock) and the median. TAVROLE_BENCH_CPUS (e.g. 0)
# runs the command under taskset on those processors only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cd "$root"
[ -f sample/src/rock_albedo.png ] || { echo "No sample level: run scripts/sample.sh first" >&2; exit 1; }
mkdir -p sample/bench
pin=()
[ -n "${TAVROLE_BENCH_CPUS:-}" ] && pin=(taskset -c "$TAVROLE_BENCH_CPUS")

source "$root/bench/median_of_three.sh"

# time_material LABEL ARGUMENTS...: the material command with the arguments
# (each run after the first replaces the textures of the one before).
time_material() {
    local label=$1
    shift
    median_of_three "$label" "${pin[@]}" "$build/tavrole-cook" material "$@" --out sample/bench/material
}

time_material "rock (albedo, height)" --name rock --albedo sample/src/rock_albedo.png \
    --height sample/src/rock_height.png --relief 0.02
time_material "tiles (albedo, normal)" --name tiles --albedo sample/src/tiles_albedo.png \
    --normal sample/src/tiles_normal.png
time_material "lava (albedo, occlusion, emission)" --name lava --albedo sample/src/lava_albedo.png \
    --ao sample/src/lava_ao.png --emission sample/src/lava_emission.png
