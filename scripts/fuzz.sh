#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan) into build-fuzz/, writes
# their seed corpora and runs each target in turn for SECONDS_PER_TARGET
# seconds (default 600), one at a time. Naming targets runs only those:
#   bash scripts/fuzz.sh 600 fuzz_paths fuzz_panorama
# Corpora, logs and crash artifacts stay in build-fuzz/fuzz-work/TARGET/.
# Exits 1 when any target reports a crash, leak, timeout or sanitizer error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-fuzz}
seconds=${1:-600}
shift || true

bash "$root/scripts/install-deps.sh" fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTAVROLE_FUZZ=ON -DTAVROLE_TESTS=OFF -DTAVROLE_BENCH=OFF >/dev/null

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for source in "$root"/fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
cmake --build "$build" -j2 --target fuzz_seeds "${targets[@]}"
work="$build/fuzz-work"
mkdir -p "$work"

# Per-target seeds (written fresh every run by the seed tool) and options.
# The panorama loader may legitimately allocate width * height * 12 bytes
# once the header passed the size rule (6 GiB at most); allocations above
# 512 MiB fail instead, which the loaders must handle like any failed malloc.
target_options() {
  case "$1" in
    fuzz_paths) echo "-max_len=4200" ;;
    fuzz_panorama) echo "-max_len=1048576 -rss_limit_mb=3072 -malloc_limit_mb=600 -timeout=60" ;;
    fuzz_png) echo "-max_len=262144 -rss_limit_mb=3072 -timeout=60" ;;
    *) echo "-max_len=65536" ;;
  esac
}
target_asan_options() {
  case "$1" in
    fuzz_panorama|fuzz_png) echo "allocator_may_return_null=1:max_allocation_size_mb=512:quarantine_size_mb=64" ;;
    *) echo "" ;;
  esac
}

status=0
summary=()
for target in "${targets[@]}"; do
  exe="$build/fuzz/$target"
  [ -x "$exe" ] || { echo "No fuzz target $target" >&2; exit 1; }
  dir="$work/$target"
  rm -rf "$dir/seeds" "$dir/tmp" "$dir/artifacts"
  mkdir -p "$dir/corpus" "$dir/seeds" "$dir/artifacts" "$dir/tmp"
  "$build/fuzz_seeds" "$target" "$dir/seeds" "$dir/seeds.dict"
  dict=()
  if [ -s "$dir/seeds.dict" ]; then dict=(-dict="$dir/seeds.dict"); fi
  echo "== $target: ${seconds}s"
  set +e
  # shellcheck disable=SC2046
  TMPDIR="$dir/tmp" ASAN_OPTIONS="$(target_asan_options "$target")" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$exe" "$dir/corpus" "$dir/seeds" -max_total_time="$seconds" -print_final_stats=1 \
      -close_fd_mask=3 -artifact_prefix="$dir/artifacts/" "${dict[@]}" $(target_options "$target") \
      >"$dir/log.txt" 2>&1
  rc=$?
  set -e
  rm -rf "$dir/tmp"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log.txt" | tail -1)
  took=$(sed -n 's/^stat::.*//; s/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\2/p' "$dir/log.txt" | tail -1)
  if [ $rc -eq 0 ]; then
    line="$target: ok, ${execs:-?} executions in ${took:-$seconds} s"
  else
    line="$target: FAILED (exit $rc), see $dir/log.txt and $dir/artifacts/"
    status=1
  fi
  echo "$line"
  summary+=("$line")
done
echo "== fuzzing summary"
printf '%s\n' "${summary[@]}"
exit $status
