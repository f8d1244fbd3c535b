#!/usr/bin/env bash
# Times the whole build and package commands on the sample level (run
# scripts/sample.sh first): each command three times as a process, printing
# every run and the median in seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cd "$root"
[ -f sample/recipe.json ] || { echo "No sample level: run scripts/sample.sh first" >&2; exit 1; }

median_of_three() {
    local label=$1; shift
    local times=()
    for run in 1 2 3; do
        local start=$EPOCHREALTIME
        "$@" >/dev/null
        local end=$EPOCHREALTIME
        times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')")
    done
    local sorted
    sorted=$(printf '%s\n' "${times[@]}" | sort -g)
    printf '%s: runs %s, median %.2f s\n' "$label" "$(echo $sorted | tr ' ' '/')" "$(echo "$sorted" | sed -n 2p)"
}

median_of_three build "$build/tavrole-cook" build sample/recipe.json --out sample/level
cp sample/level.json sample/preview.jpg sample/level/
median_of_three package "$build/tavrole-cook" package sample/level/level.json --output sample/map.zip
