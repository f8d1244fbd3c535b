#!/usr/bin/env bash
# Times a whole generated game on this machine: sequential `tavrole-cook
# build` of every level; the build planner's plan with a cold Ninja run, a
# warm one (nothing changed) and one after one material PNG changed; and
# Bazel cold against an nginx remote cache, then from that cache in a second,
# clean output base. Also checks that every Ninja level folder holds the
# sequential build's textures.
#
# Usage: bash bench/time_plan.sh [LEVELS MATERIALS_PER_LEVEL MATERIAL_POOL SKIES]
# (default 12 8 30 4: twelve levels of eight materials from thirty, four skies).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
shape=("${1:-12}" "${2:-8}" "${3:-30}" "${4:-4}")

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/install-deps.sh" bazel
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -t tavrole-cook tavrole-plan make_sample_game >/dev/null

work=$(mktemp -d /tmp/tavrole-time-plan-XXXXXX)
chmod 755 "$work"
source "$root/tests/support/nginx_cache.sh"
cleanup() {
  local status=$?
  for base in "$work/base1" "$work/base2"; do
    if [ -d "$base" ]; then (cd "$work/plan/bazel" && bazel --output_base="$base" shutdown) >/dev/null 2>&1 || true; fi
  done
  stop_nginx_cache
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

clock() { date +%s.%N; }
# Processor seconds (user + system) of every child this shell waited for,
# so far: a figure that other load on the machine barely changes. `times`
# must run in this shell itself, not in a subshell.
cpu_file() {
  tail -1 "$1" | python3 -c "import re, sys
print(sum(int(m) * 60 + float(s) for m, s in re.findall(r'(\d+)m([\d.]+)s', sys.stdin.read())))"
}
elapsed() { python3 -c "print(f'{$2 - $1:.1f}')"; }
steps() { grep -c "] $1 " "$2" || true; }

echo "Game: ${shape[0]} levels of ${shape[1]} materials from a pool of ${shape[2]}, ${shape[3]} skies"
mapfile -t recipes < <("$build/make_sample_game" "$work/game" "${shape[@]}")

start=$(clock)
times >"$work/times0"
sequential_cooks=0
for recipe in "${recipes[@]}"; do
  name=$(basename "$(dirname "$recipe")")
  "$build/tavrole-cook" build "$recipe" --out "$work/sequential/$name" >/dev/null
  sequential_cooks=$((sequential_cooks + $(grep -c '"name"' "$recipe")))
done
sequential=$(elapsed "$start" "$(clock)")
times >"$work/times1"
sequential_cpu=$(elapsed "$(cpu_file "$work/times0")" "$(cpu_file "$work/times1")")

start=$(clock)
"$build/tavrole-plan" --out "$work/plan" "${recipes[@]}" >/dev/null
planned=$(elapsed "$start" "$(clock)")
start=$(clock)
times >"$work/times0"
ninja -C "$work/plan" >"$work/cold.log"
cold=$(elapsed "$start" "$(clock)")
times >"$work/times1"
cold_cpu=$(elapsed "$(cpu_file "$work/times0")" "$(cpu_file "$work/times1")")
distinct=$(ls "$work/plan/cache" | wc -l)
for recipe in "${recipes[@]}"; do
  name=$(basename "$(dirname "$recipe")")
  diff -r -x level.json -x preview.jpg "$work/sequential/$name" "$work/plan/levels/$name" >/dev/null ||
    { echo "levels/$name differs from the sequential build"; exit 1; }
done

start=$(clock)
ninja -C "$work/plan" >"$work/warm.log"
warm=$(elapsed "$start" "$(clock)")

# One albedo of the pool gets other bytes (another material's albedo); it is
# linked into every level that uses the material.
cat "$work/game/pool/m01/albedo.png" > "$work/albedo.png"
cat "$work/game/pool/m00/albedo.png" > "$work/game/pool/m01/albedo.png"
start=$(clock)
ninja -C "$work/plan" >"$work/changed.log"
changed=$(elapsed "$start" "$(clock)")
cat "$work/albedo.png" > "$work/game/pool/m01/albedo.png"
ninja -C "$work/plan" >/dev/null

start_nginx_cache "$work/nginx"
cd "$work/plan/bazel"
start=$(clock)
bazel --output_base="$work/base1" build --remote_cache="$nginx_cache_url" //... >"$work/bazel1.log" 2>&1
bazel_cold=$(elapsed "$start" "$(clock)")
bazel --output_base="$work/base1" shutdown >/dev/null 2>&1
start=$(clock)
bazel --output_base="$work/base2" build --remote_cache="$nginx_cache_url" //... >"$work/bazel2.log" 2>&1
bazel_cached=$(elapsed "$start" "$(clock)")
summary() { grep -E 'INFO: [0-9]+ processes' "$1" | tail -1 | sed 's/^INFO: //'; }

sharing=$(python3 -c "print(f'{$sequential_cooks / $distinct:.2f}')")
target=$(python3 -c "print(f'{$sequential / ($sequential_cooks / $distinct):.1f}')")
echo
printf '%-44s %8s s  %s\n' "sequential tavrole-cook build, every level" "$sequential" \
  "$sequential_cooks cooks, $sequential_cpu processor seconds"
printf '%-44s %8s s  %s\n' "tavrole-plan (hashing every input)" "$planned" ""
printf '%-44s %8s s  %s\n' "ninja, cold" "$cold" \
  "$distinct distinct cooks, $cold_cpu processor seconds; sharing factor $sharing, target below $target s"
printf '%-44s %8s s  %s\n' "ninja, warm (nothing changed)" "$warm" "$(tail -1 "$work/warm.log")"
printf '%-44s %8s s  %s\n' "ninja, one albedo PNG changed" "$changed" \
  "$(steps MATERIAL "$work/changed.log") material cooks, $(steps LEVEL "$work/changed.log") levels, $(steps MAP "$work/changed.log") maps"
printf '%-44s %8s s  %s\n' "bazel cold, uploading to the remote cache" "$bazel_cold" "$(summary "$work/bazel1.log")"
printf '%-44s %8s s  %s\n' "bazel, clean output base, from the cache" "$bazel_cached" "$(summary "$work/bazel2.log")"
echo "(on $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end; Bazel times include"
echo " starting its server)"
