#!/usr/bin/env bash
# Times the whole build and package commands on the sample level (run
# scripts/sample.sh first): each command three times as a process, printing
# every run and the median in seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cd "$root"
[ -f sample/recipe.json ] || { echo "No sample level: run scripts/sample.sh first" >&2; exit 1; }

source "$root/bench/median_of_three.sh"

median_of_three build "$build/tavrole-cook" build sample/recipe.json --out sample/level
cp sample/level.json sample/preview.jpg sample/level/
median_of_three package "$build/tavrole-cook" package sample/level/level.json --output sample/map.zip
