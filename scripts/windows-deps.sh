#!/usr/bin/env bash
# Builds the libraries tavrole-cook links for 64-bit Windows, static, with the
# mingw-w64 toolchain file, from Debian's own source packages: Imath,
# OpenEXR (its C library OpenEXRCore), libzip, cJSON and stb (fetched with
# apt-get source), GoogleTest (from the googletest package's
# /usr/src/googletest). zlib is Debian's libz-mingw-w64-dev. Of stb, the
# three headers the project uses are compiled the way Debian's libstb
# compiles each header: as C, with its NAME_IMPLEMENTATION macro and
# -fwrapv.
#
# Usage: scripts/windows-deps.sh BUILD_DIR
# Everything lands in BUILD_DIR/windows-deps/: src/ (unpacked sources),
# build/ (their build folders), prefix/ (the installed libraries, which the
# project's configure step is pointed at) and versions.txt. A stamp file
# named after this script's and the toolchain file's contents marks a
# finished build; a second run with both unchanged does nothing.
#
# apt-get source needs deb-src entries. When the machine has none, this
# script adds them for exactly the archives and suites its deb entries
# already name (in /etc/apt/sources.list.d/tavrole-deb-src.sources or .list).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: scripts/windows-deps.sh BUILD_DIR}
mkdir -p "$build"
build=$(cd "$build" && pwd)
deps=$build/windows-deps
prefix=$deps/prefix
toolchain=$root/cmake/mingw-w64-x86_64.cmake
stamp=$deps/done-$(cat "$0" "$toolchain" | sha256sum | cut -c1-16)
[ -f "$stamp" ] && exit 0

bash "$root/scripts/install-deps.sh" windows

have_source_entries() {
  grep -qs '^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list && return 0
  grep -Eqs '^Types:.*deb-src' /etc/apt/sources.list.d/*.sources && return 0
  return 1
}

# Copies every enabled deb stanza of the deb822 .sources files, and every
# one-line deb entry, as a deb-src entry for the same URIs and suites.
enable_source_entries() {
  local sources=() lists=()
  for f in /etc/apt/sources.list.d/*.sources; do [ -f "$f" ] && sources+=("$f"); done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do [ -f "$f" ] && lists+=("$f"); done
  if [ ${#sources[@]} -gt 0 ]; then
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb([ \t]|\n|$)/ && !/(^|\n)Enabled:[ \t]*no/ {
           sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' \
      "${sources[@]}" >/etc/apt/sources.list.d/tavrole-deb-src.sources
    [ -s /etc/apt/sources.list.d/tavrole-deb-src.sources ] || rm /etc/apt/sources.list.d/tavrole-deb-src.sources
  fi
  if [ ${#lists[@]} -gt 0 ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "${lists[@]}" >/etc/apt/sources.list.d/tavrole-deb-src.list
    [ -s /etc/apt/sources.list.d/tavrole-deb-src.list ] || rm /etc/apt/sources.list.d/tavrole-deb-src.list
  fi
  apt-get update -qq
}

# Downloads one Debian source package and unpacks it, Debian patches
# applied, into src/NAME; appends "NAME VERSION" to versions.txt.
fetch_source() {
  local name=$1 download=$deps/download/$1
  rm -rf "$download" "$deps/src/$name"
  mkdir -p "$download" "$deps/src"
  (cd "$download" && apt-get source --download-only -qq "$name" 2>&1 | grep -v '^W: Download is performed unsandboxed' || true)
  local dsc
  dsc=$(ls "$download"/*.dsc)
  dpkg-source --no-check -x "$dsc" "$deps/src/$name" >/dev/null
  echo "$name $(sed -n 's/^Version: //p' "$dsc")" >>"$deps/versions.txt"
}

# Configures, builds and installs one CMake project into the prefix, static.
build_project() {
  local name=$1 source=$2 start=$SECONDS
  shift 2
  cmake -S "$source" -B "$deps/build/$name" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTAVROLE_WINDOWS_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=OFF "$@" >"$deps/build/$name.log"
  cmake --build "$deps/build/$name" >>"$deps/build/$name.log"
  cmake --install "$deps/build/$name" >>"$deps/build/$name.log"
  echo "windows-deps: $name built in $((SECONDS - start)) s"
}

have_source_entries || enable_source_entries
rm -rf "$deps"
mkdir -p "$deps/build" "$prefix"
: >"$deps/versions.txt"
for name in imath openexr libzip cjson libstb; do fetch_source "$name"; done
echo "googletest $(dpkg-query -W -f='${Version}' googletest)" >>"$deps/versions.txt"
echo "zlib (libz-mingw-w64-dev) $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)" >>"$deps/versions.txt"

build_project imath "$deps/src/imath" -DPYTHON=OFF -DBUILD_TESTING=OFF
# The cooker and its tests read and write EXR files through OpenEXR's C
# library (OpenEXRCore) alone; its C++ libraries, three quarters of the
# build's time, are left out.
sed -i -e '/add_subdirectory( *OpenEXR *)/d' -e '/add_subdirectory( *OpenEXRUtil *)/d' \
  "$deps/src/openexr/src/lib/CMakeLists.txt"
build_project openexr "$deps/src/openexr" \
  -DOPENEXR_BUILD_TOOLS=OFF -DOPENEXR_INSTALL_TOOLS=OFF -DOPENEXR_INSTALL_EXAMPLES=OFF \
  -DOPENEXR_INSTALL_PKG_CONFIG=ON -DBUILD_TESTING=OFF
build_project libzip "$deps/src/libzip" \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
  -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF
build_project cjson "$deps/src/cjson" \
  -DENABLE_CJSON_TEST=OFF -DENABLE_CJSON_UTILS=OFF -DENABLE_CUSTOM_COMPILER_FLAGS=OFF \
  -DENABLE_TARGET_EXPORT=ON -DCJSON_OVERRIDE_BUILD_SHARED_LIBS=ON -DCJSON_BUILD_SHARED_LIBS=OFF
build_project googletest /usr/src/googletest -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF

# stb: one object per header, as Debian's libstb Makefile builds them.
start=$SECONDS
mkdir -p "$deps/build/stb" "$prefix/include/stb"
objects=()
for header in stb_image stb_image_write stb_dxt; do
  cp "$deps/src/libstb/$header.h" "$prefix/include/stb/"
  cp "$deps/src/libstb/$header.h" "$deps/build/stb/$header.c"
  x86_64-w64-mingw32-gcc-posix -O2 -fwrapv -include string.h -DSTB_DEFINE -DSTB_PERFECT_HASH \
    -D"$(echo "$header" | tr a-z A-Z)_IMPLEMENTATION" -c "$deps/build/stb/$header.c" -o "$deps/build/stb/$header.o"
  objects+=("$deps/build/stb/$header.o")
done
x86_64-w64-mingw32-gcc-ar-posix rcs "$prefix/lib/libstb.a" "${objects[@]}"
echo "windows-deps: stb built in $((SECONDS - start)) s"

touch "$stamp"
