#!/usr/bin/env bash
# Runs the tests under the sanitizers:
#   asan  every unit test under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/);
#         the build holds the SSE2 path alone, so this also runs the suite
#         with the AVX2 path left out
#   tsan  the worker pool and cook tests under ThreadSanitizer (build-tsan/)
# With no argument both, asan first. Any sanitizer report fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
modes=("$@")
[ ${#modes[@]} -eq 0 ] && modes=(asan tsan)

run_asan() {
  local build=$root/build-asan
  BUILD_DIR=$build bash "$root/scripts/build.sh" -DTAVROLE_SANITIZE=ON -DTAVROLE_BENCH=OFF
  cd "$build"
  # The tests that trace the program with ptrace (tests/support/kill_points)
  # run without LeakSanitizer: its leak check stops the process's threads
  # with ptrace itself, which fails in a process that is already traced.
  local traced
  traced=$(ctest --show-only=json-v1 | python3 -c '
import json, re, sys
tests = json.load(sys.stdin)["tests"]
names = [t["name"] for t in tests if "command" in t and re.search(r"/test_(faults|publish_crash|races|platform)$", t["command"][0])]
print("|".join("^" + re.escape(n) + "$" for n in names) or "^$")')
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  local asan=abort_on_error=1:strict_string_checks=1
  # The install, package and documentation checks (label "shipping"), the
  # planner's game builds and the 32-material level run the cooks the unit
  # tests already cover, end to end many times over; they are left to the
  # uninstrumented build, which keeps this run within CI's time.
  local slow='^PlanNinja\.|^PlanFaults\.|^BuildCommand\.'
  ASAN_OPTIONS=$asan:detect_leaks=1 ctest --output-on-failure -j 2 -LE shipping -E "$traced|$slow"
  ASAN_OPTIONS=$asan:detect_leaks=0 ctest --output-on-failure -j 2 -LE shipping -R "$traced"
  # No AVX instruction anywhere in a build without the AVX2 path.
  ctest --output-on-failure -R '^isa_separation'
}

run_tsan() {
  local build=$root/build-tsan
  bash "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVROLE_TSAN=ON -DTAVROLE_BENCH=OFF >/dev/null
  # Only the tests that run work on the pool's threads. test_sky_command
  # cooks full 4096 x 2048 panoramas end to end, far too slow under
  # ThreadSanitizer; test_sky_cook runs the same cook on small cubes.
  local targets=()
  for source in "$root"/tests/test_pool*.cpp "$root"/tests/test_material*.cpp "$root"/tests/test_sky*.cpp; do
    [ -f "$source" ] || continue
    local name
    name=$(basename "$source" .cpp)
    [ "$name" = test_sky_command ] || targets+=("$name")
  done
  if [ ${#targets[@]} -eq 0 ]; then
    echo "No pool or cook tests to run under ThreadSanitizer"
    return 0
  fi
  cmake --build "$build" --target "${targets[@]}"
  cd "$build"
  # The test executables left unbuilt show up as TARGET_NOT_BUILT; skip them,
  # and the install, package and documentation checks, which need the whole
  # build and run no code of their own on the pool.
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --output-on-failure -j 2 -E '_NOT_BUILT$' -LE shipping
}

for mode in "${modes[@]}"; do
  case "$mode" in
    asan) (run_asan) ;;
    tsan) (run_tsan) ;;
    *) echo "usage: sanitize.sh [asan] [tsan]" >&2; exit 1 ;;
  esac
done
