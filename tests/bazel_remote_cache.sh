#!/usr/bin/env bash
# The build planner's Bazel workspace against a plain HTTP remote cache.
# Installs Bazel and nginx (scripts/install-deps.sh bazel), builds the
# cooker and the planner, writes a small game (three levels sharing
# materials, one sky), plans it, starts nginx on a loopback port with a
# config and folders of its own, builds the workspace once with
# --remote_cache, then again in a second, clean output base (a second
# machine): there every action must come from the cache, none run locally,
# and the level folders and maps must equal the first build's byte for
# byte. nginx and both Bazel servers are stopped on every exit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/install-deps.sh" bazel
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -t tavrole-cook tavrole-plan make_sample_game >/dev/null

work=$(mktemp -d /tmp/tavrole-bazel-XXXXXX)
# nginx's worker runs as nobody: it must reach its folders through this one.
chmod 755 "$work"
source "$root/tests/support/nginx_cache.sh"
cleanup() {
  local status=$?
  for base in "$work/base1" "$work/base2"; do
    if [ -d "$base" ]; then (cd "$work/game/plan/bazel" && bazel --output_base="$base" shutdown) >/dev/null 2>&1 || true; fi
  done
  stop_nginx_cache
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

# The game: three levels of two materials from a pool of three, one sky.
mapfile -t recipes < <("$build/make_sample_game" "$work/game" 3 2 3 1)
"$build/tavrole-plan" --out "$work/game/plan" "${recipes[@]}" >/dev/null
actions=$(grep -c "^genrule" "$work/game/plan/bazel/BUILD")
cooks=$(grep -c "^    name = \"cook_" "$work/game/plan/bazel/BUILD")

start_nginx_cache "$work/nginx"
cache="--remote_cache=$nginx_cache_url"
cd "$work/game/plan/bazel"
bazel --output_base="$work/base1" build "$cache" //... >"$work/build1.log" 2>&1 || { cat "$work/build1.log"; exit 1; }
bin1=$(bazel --output_base="$work/base1" info bazel-bin 2>/dev/null)
mkdir -p "$work/first"
cp -R "$bin1/levels" "$bin1/maps" "$work/first/"
bazel --output_base="$work/base1" shutdown >/dev/null 2>&1

bazel --output_base="$work/base2" build "$cache" //... >"$work/build2.log" 2>&1 || { cat "$work/build2.log"; exit 1; }
bin2=$(bazel --output_base="$work/base2" info bazel-bin 2>/dev/null)
summary=$(grep -E 'INFO: [0-9]+ processes' "$work/build2.log" | tail -1)
echo "First build:  $(grep -E 'INFO: [0-9]+ processes' "$work/build1.log" | tail -1 | sed 's/^INFO: //')"
echo "Second build: ${summary#INFO: }"

fail=0
hits=$(sed -nE 's/.* ([0-9]+) remote cache hit.*/\1/p' <<<"$summary")
if [ "${hits:-0}" != "$actions" ]; then
  echo "Expected all $actions actions ($cooks cooks) from the remote cache"; fail=1
fi
if grep -qE 'linux-sandbox|processwrapper-sandbox|local|worker' <<<"$summary"; then
  echo "Actions ran locally on the second machine"; fail=1
fi
if ! diff -r "$work/first/levels" "$bin2/levels" || ! diff -r "$work/first/maps" "$bin2/maps"; then
  echo "The second build's level folders or maps differ from the first's"; fail=1
fi
levels=$(ls "$bin2/levels" | wc -l)
maps=$(ls "$bin2/maps" | wc -l)
if [ "$levels" != "${#recipes[@]}" ] || [ "$maps" != "${#recipes[@]}" ]; then
  echo "Expected ${#recipes[@]} level folders and maps, found $levels and $maps"; fail=1
fi
if [ $fail -ne 0 ]; then
  echo "--- nginx error log"; tail -20 "$work/nginx/error.log" || true
  exit 1
fi
echo "Bazel remote cache: all $actions actions ($cooks cooks) of ${#recipes[@]} levels came from the cache; outputs identical"
