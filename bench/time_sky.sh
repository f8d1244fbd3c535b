#!/usr/bin/env bash
# Times the sky command as a process, three runs each, on the sample sky
# (run scripts/sample.sh first) and on generated skies with detail down to
# single texels: a photograph-like one, the same with 5 % per-texel grain,
# the same at 6144 x 3072, and a 6144 x 3072 sunrise with 3 % grain. Prints
# every run's seconds, the median, the largest peak resident memory, and the
# diffuse cube's error against the panorama's cosine integral. The generated
# skies are written to sample/bench/ once. TAVROLE_BENCH_CPUS (e.g. 0) runs
# the command under taskset on those processors only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cd "$root"
[ -f sample/src/dusk.exr ] || { echo "No sample level: run scripts/sample.sh first" >&2; exit 1; }
mkdir -p sample/bench
[ -f sample/bench/detail.exr ] || "$build/make_sample_level" --detail-sky sample/bench/detail.exr
[ -f sample/bench/grain.exr ] || "$build/make_sample_level" --detail-sky sample/bench/grain.exr 0.05
[ -f sample/bench/detail6k.exr ] || "$build/make_sample_level" --detail-sky sample/bench/detail6k.exr --width 6144
[ -f sample/bench/sunrise6k.exr ] || "$build/make_sample_level" --detail-sky sample/bench/sunrise6k.exr 0.03 --width 6144 --sunrise
pin=()
[ -n "${TAVROLE_BENCH_CPUS:-}" ] && pin=(taskset -c "$TAVROLE_BENCH_CPUS")

time_sky() {
    local label=$1 panorama=$2 out=sample/bench/out
    local times=() peak=0
    for run in 1 2 3; do
        rm -rf "$out"
        local start=$EPOCHREALTIME
        if command -v /usr/bin/time >/dev/null; then
            /usr/bin/time -o sample/bench/rss -f %M "${pin[@]}" "$build/tavrole-cook" sky --name sky --panorama "$panorama" --out "$out" >/dev/null
            local kb
            kb=$(tail -n 1 sample/bench/rss)
            [ "$kb" -gt "$peak" ] && peak=$kb
        else
            "${pin[@]}" "$build/tavrole-cook" sky --name sky --panorama "$panorama" --out "$out" >/dev/null
        fi
        local end=$EPOCHREALTIME
        times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')")
    done
    local sorted
    sorted=$(printf '%s\n' "${times[@]}" | sort -g)
    printf '%s: runs %s, median %s s, peak %s MiB; diffuse %s\n' "$label" "$(echo $sorted | tr ' ' '/')" \
        "$(echo "$sorted" | sed -n 2p)" "$((peak / 1024))" \
        "$("$build/tavrole-codec" irradiance "$panorama" "$out/sky_diffuse.dds")"
}

time_sky "sample sky" sample/src/dusk.exr
time_sky "detailed sky" sample/bench/detail.exr
time_sky "detailed sky with grain" sample/bench/grain.exr
time_sky "detailed 6144 x 3072 sky" sample/bench/detail6k.exr
time_sky "6144 x 3072 sunrise with grain" sample/bench/sunrise6k.exr
rm -rf sample/bench/out sample/bench/rss
