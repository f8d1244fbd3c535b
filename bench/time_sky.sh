#!/usr/bin/env bash
# Times the sky command as a process, three runs each, on the sample sky
# (run scripts/sample.sh first) and on two generated skies with detail down
# to single texels: a photograph-like one and the same with 5 % per-texel
# grain. Prints every run's seconds, the median, the largest peak resident
# memory, and the diffuse cube's error against the panorama's cosine
# integral. The generated skies are written to sample/bench/ once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cd "$root"
[ -f sample/src/dusk.exr ] || { echo "No sample level: run scripts/sample.sh first" >&2; exit 1; }
mkdir -p sample/bench
[ -f sample/bench/detail.exr ] || "$build/make_sample_level" --detail-sky sample/bench/detail.exr
[ -f sample/bench/grain.exr ] || "$build/make_sample_level" --detail-sky sample/bench/grain.exr 0.05

time_sky() {
    local label=$1 panorama=$2 out=sample/bench/out
    local times=() peak=0
    for run in 1 2 3; do
        rm -rf "$out"
        local start=$EPOCHREALTIME
        if command -v /usr/bin/time >/dev/null; then
            /usr/bin/time -o sample/bench/rss -f %M "$build/tavrole-cook" sky --name sky --panorama "$panorama" --out "$out" >/dev/null
            local kb
            kb=$(tail -n 1 sample/bench/rss)
            [ "$kb" -gt "$peak" ] && peak=$kb
        else
            "$build/tavrole-cook" sky --name sky --panorama "$panorama" --out "$out" >/dev/null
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
rm -rf sample/bench/out sample/bench/rss
