#!/usr/bin/env bash
# Installs what is missing, builds, generates the sample level's inputs into
# sample/, cooks them into the level folder sample/level, packages that into
# sample/map.zip and ends by printing the path of the packaged level.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh"
cd "$root"
"$build/make_sample_level" sample
"$build/tavrole-cook" build sample/recipe.json --out sample/level
# The level file and its preview belong to the level folder, next to the cooked textures.
cp sample/level.json sample/preview.jpg sample/level/
"$build/tavrole-cook" package sample/level/level.json --output sample/map.zip >/dev/null
echo "$root/sample/map.zip"
