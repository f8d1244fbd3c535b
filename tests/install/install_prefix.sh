#!/usr/bin/env bash
# Installs the build into a fresh prefix with `cmake --install`, checks that
# exactly the cooker, its manual page and its documents land there, and cooks
# and packages the sample level with the installed binary.
# Usage: install_prefix.sh BUILD_DIR MAKE_SAMPLE_LEVEL
set -euo pipefail
build=$1
make_sample_level=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavrole-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

expected="bin/tavrole-cook
share/doc/tavrole-cook/README.md
share/doc/tavrole-cook/docs/commands.md
share/doc/tavrole-cook/docs/level-file.md
share/doc/tavrole-cook/docs/outputs.md
share/doc/tavrole-cook/docs/recipe.md
share/man/man1/tavrole-cook.1.gz"
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
if [ "$installed" != "$expected" ]; then
  echo "Installed files differ from the expected set:" >&2
  diff <(echo "$expected") <(echo "$installed") >&2 || true
  exit 1
fi
[ -x "$prefix/bin/tavrole-cook" ] || { echo "bin/tavrole-cook is not executable" >&2; exit 1; }
gzip -t "$prefix/share/man/man1/tavrole-cook.1.gz"

# The installed binary cooks the sample level and writes its map, run from
# outside the build and source trees.
"$make_sample_level" "$scratch/sample"
cd "$scratch/sample"
cook=$prefix/bin/tavrole-cook
"$cook" build recipe.json --out level >"$scratch/build.out"
cp level.json preview.jpg level/
"$cook" package level/level.json --output map.zip >"$scratch/package.out"
[ "$(cat "$scratch/package.out")" = "./map.zip" ] || { echo "package printed: $(cat "$scratch/package.out")" >&2; exit 1; }
[ "$(grep -c '\.dds$' "$scratch/build.out")" = 9 ] || { echo "build did not publish nine textures" >&2; exit 1; }
entries=$(unzip -Z1 map.zip | wc -l)
[ "$entries" = 11 ] || { echo "map.zip holds $entries entries, expected 11" >&2; exit 1; }
echo "installed into $prefix, cooked and packaged the sample level"
