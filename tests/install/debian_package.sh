#!/usr/bin/env bash
# Builds the Debian package with CPack into a scratch folder and checks its
# control fields and contents: the name and version, a maintainer, the
# runtime libraries' Debian packages among its dependencies (found by
# dpkg-shlibdeps), and the cooker, manual page and documents under /usr.
# Usage: debian_package.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavrole-deb.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log" >&2; exit 1; }
shopt -s nullglob
debs=("$scratch"/tavrole-cook_"$version"_*.deb)
[ ${#debs[@]} = 1 ] || { echo "expected one tavrole-cook_${version}_*.deb, found: ${debs[*]-none}" >&2; ls "$scratch" >&2; exit 1; }
deb=${debs[0]}

fail() { echo "$deb: $*" >&2; dpkg-deb -I "$deb" >&2; exit 1; }
[ "$(dpkg-deb -f "$deb" Package)" = tavrole-cook ] || fail "package name is not tavrole-cook"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is not $version"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libopenexr libzip libcjson libstb libstdc++6 libc6; do
  grep -q "\(^\|, \)$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/tavrole-cook ./usr/share/man/man1/tavrole-cook.1.gz ./usr/share/doc/tavrole-cook/README.md \
            ./usr/share/doc/tavrole-cook/docs/commands.md ./usr/share/doc/tavrole-cook/docs/outputs.md; do
  grep -qxF "$path" <<<"$contents" || fail "does not hold $path"
done
if grep -q 'tavrole-codec\|make_sample_level\|/test_' <<<"$contents"; then
  fail "holds development tools"
fi
echo "$(basename "$deb"): Depends: $depends"
