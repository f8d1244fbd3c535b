#!/usr/bin/env bash
# Cooks the sample level with 1, 2 and 14 pool threads and checks that every
# file is byte-identical; prints each cook's wall time.
# Usage: bash bench/determinism.sh   (after bash scripts/sample.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
[ -f "$root/sample/recipe.json" ] || "$build/make_sample_level" "$root/sample"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for threads in 1 2 14; do
  start=$(date +%s.%N)
  "$build/cook_with_threads" "$threads" "$root/sample/recipe.json" "$work/level-$threads" >/dev/null
  end=$(date +%s.%N)
  awk -v t="$threads" -v s="$start" -v e="$end" 'BEGIN { printf "%2d threads: %.1f s\n", t, e - s }'
done
status=0
for threads in 2 14; do
  if diff -r "$work/level-1" "$work/level-$threads" >/dev/null; then
    echo "1 and $threads threads: identical"
  else
    echo "1 and $threads threads: DIFFERENT"; diff -rq "$work/level-1" "$work/level-$threads" || true; status=1
  fi
done
exit $status
