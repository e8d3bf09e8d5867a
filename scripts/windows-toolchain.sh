#!/bin/bash
# Makes the prefix that Tarvo's Windows build is cross-compiled against:
# Qt 6.4.2 (qtbase) for x86_64-w64-mingw32 with SQLite, qrcodegen and
# nlohmann-json, plus QCoro 0.12.0 (Core and Network, static), all from
# Debian's source packages and built with Debian's MinGW-w64 (posix threads).
#
# Usage: scripts/windows-toolchain.sh [PREFIX_DIR]   (default: build/windows-toolchain)
#
# Where qtbase comes from, first found wins:
#   1. ../shared/toolchains/qt6.4.2-mingw-w64-posix.tar.zst beside the
#      repository: unpacked in about a second (what CI does);
#   2. the machine's cache, $XDG_CACHE_HOME/tarvo/windows-toolchain/qtbase
#      (~/.cache/... by default; TARVO_WINDOWS_TOOLCHAIN_CACHE overrides it),
#      left there by an earlier build from source;
#   3. a build from Debian bookworm's sources: about 41 minutes on 2 cores.
# TARVO_WINDOWS_TOOLCHAIN_FROM_SOURCE=1 skips 1 and 2.
# QCoro is built from Debian trixie's source package (1 to 3 minutes)
# and kept in the cache, keyed by the qtbase it was built against and by its
# recipe below, so a second run only unpacks and copies; a prefix already made
# with the same inputs is left as it is.
# Source packages are found through deb-src entries that the script adds, one
# file per suite in /etc/apt/sources.list.d (root or sudo needed then).
#
# CMake use: -DCMAKE_TOOLCHAIN_FILE=PREFIX_DIR/share/qtmingw/mingw-w64-x86_64-posix.cmake
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$(realpath -m "${1:-$root/build/windows-toolchain}")
archive=$root/../shared/toolchains/qt6.4.2-mingw-w64-posix.tar.zst
cache=$(realpath -m "${TARVO_WINDOWS_TOOLCHAIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarvo/windows-toolchain}")
jobs=2
stamp_name=.tarvo-windows-toolchain

log() { echo "windows-toolchain: $*"; }
fail() {
  echo "windows-toolchain: error: $*" >&2
  exit 1
}
sha256_text() { printf '%s' "$1" | sha256sum | cut -c1-16; }
# sha256, as_root, need, ensure_deb_src, fetch_source, apply_quilt_series,
# debian_source_tree.
# shellcheck source-path=SCRIPTDIR source=lib/debian-sources.sh
. "$root/scripts/lib/debian-sources.sh"

need tar tar zstd zstd sha256sum coreutils patch patch \
  cmake cmake ninja ninja-build \
  x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix \
  x86_64-w64-mingw32-gcc-posix gcc-mingw-w64-x86-64-posix \
  /usr/lib/qt6/libexec/moc qt6-base-dev-tools \
  /usr/lib/x86_64-linux-gnu/cmake/Qt6/Qt6Config.cmake qt6-base-dev \
  apt-get apt /usr/lib/apt/apt-helper apt

# ---------------------------------------------------------------------------
# qtbase from Debian bookworm's sources. These options are the record of how
# the project's Windows Qt is made: the prebuilt archive was made this way,
# and this recipe gives its SQLite and qrcodegen libraries byte for byte and,
# from qtbase's configure step, its feature headers and its set of DLLs and
# plug-ins.
QT_SOURCES="qt6-base/bookworm sqlite3/bookworm qr-code-generator/bookworm"
QT_CONFIGURE_OPTIONS=(
  -G Ninja
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=ON
  -DQT_HOST_PATH=/usr
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_TESTS=OFF
  -DQT_BUILD_EXAMPLES=OFF
  -DFEATURE_dbus=OFF
  -DFEATURE_opengl=OFF
  -DINPUT_opengl=no
  -DFEATURE_vulkan=OFF
  -DFEATURE_openssl=OFF
  -DFEATURE_printsupport=OFF
  -DFEATURE_xml=OFF
  -DFEATURE_jpeg=OFF
  -DFEATURE_zstd=OFF
  -DFEATURE_schannel=ON
  -DFEATURE_sql_sqlite=ON
  -DFEATURE_system_sqlite=ON
  -DFEATURE_sql_odbc=OFF # MinGW-w64 has ODBC; the archive has no ODBC driver
  -DFEATURE_system_zlib=OFF
  -DFEATURE_system_pcre2=OFF
  -DFEATURE_system_png=OFF
  -DFEATURE_system_freetype=OFF
  -DFEATURE_system_harfbuzz=OFF
)
# The SQLite amalgamation is compiled with these (the compile options the
# prebuilt library reports through sqlite3_compileoption_get).
SQLITE_CFLAGS="-O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS5
  -DSQLITE_ENABLE_RTREE -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_SECURE_DELETE
  -DSQLITE_OMIT_LOAD_EXTENSION"
# qrcodegen's C++ library, as the archive's (upstream's Makefile uses -std=c++11).
QRCODEGEN_CXXFLAGS="-std=c++11 -O2 -DNDEBUG"
qtbase_key="source-$(sha256_text "$QT_SOURCES ${QT_CONFIGURE_OPTIONS[*]} $SQLITE_CFLAGS $QRCODEGEN_CXXFLAGS wintab-from-libwine-dev 1")"

build_qtbase_from_source() {
  local work=$cache/work/qtbase out=$cache/qtbase.new prefix_out toolchain winedeb
  need dpkg-source dpkg-dev tclsh tcl make make gcc gcc perl perl \
    /usr/include/nlohmann/json.hpp nlohmann-json3-dev \
    /usr/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake nlohmann-json3-dev
  log "building Qt 6.4.2 (qtbase), SQLite and qrcodegen from Debian's sources: about 41 minutes on 2 idle cores"
  ensure_deb_src bookworm qt6-base/bookworm
  mkdir -p "$work/src"
  local qtsrc sqlitesrc qrsrc
  qtsrc=$(debian_source_tree qt6-base/bookworm "$work/src")
  sqlitesrc=$(debian_source_tree sqlite3/bookworm "$work/src")
  qrsrc=$(debian_source_tree qr-code-generator/bookworm "$work/src")

  rm -rf "$out"
  prefix_out=$out/prefix
  mkdir -p "$prefix_out"/{bin,include,lib/pkgconfig,share/qtmingw,share/cmake}
  toolchain=$prefix_out/share/qtmingw/mingw-w64-x86_64-posix.cmake
  write_toolchain_file "$toolchain"

  # nlohmann-json: header-only, Debian's own files as they are.
  cp -a /usr/include/nlohmann "$prefix_out/include/"
  cp -a /usr/share/cmake/nlohmann_json "$prefix_out/share/cmake/"

  # SQLite: the amalgamation from Debian's full source tree, then a static
  # library with a .pc file.
  log "SQLite: make sqlite3.c, static libsqlite3.a"
  local sqlite_version
  mkdir -p "$work/sqlite-build"
  if [ ! -f "$work/sqlite-build/libsqlite3.a" ] || [ "$(cat "$work/sqlite-build/flags" 2>/dev/null)" != "$SQLITE_CFLAGS" ]; then
    # (set -e does not act inside a command followed by ||: hence the &&.)
    (
      cd "$work/sqlite-build" \
        && { [ -f Makefile ] || "$sqlitesrc/configure" --quiet >configure.log 2>&1; } \
        && nice -n 10 make -s sqlite3.c >make.log 2>&1 \
        && rm -f libsqlite3.a flags \
        && nice -n 10 x86_64-w64-mingw32-gcc-posix $SQLITE_CFLAGS -c sqlite3.c -o sqlite3.o \
        && x86_64-w64-mingw32-gcc-ar-posix rcs libsqlite3.a sqlite3.o \
        && echo "$SQLITE_CFLAGS" >flags
    ) || fail "SQLite build failed (logs in $work/sqlite-build)"
  fi
  sqlite_version=$(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' "$work/sqlite-build/sqlite3.h")
  cp "$work/sqlite-build/libsqlite3.a" "$prefix_out/lib/"
  cp "$work/sqlite-build/sqlite3.h" "$sqlitesrc/src/sqlite3ext.h" "$prefix_out/include/"
  cat >"$prefix_out/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: SQLite
Description: SQL database engine (static, x86_64-w64-mingw32)
Version: $sqlite_version
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
EOF

  # qrcodegen: the C++ library of Debian's qr-code-generator source, static.
  log "qrcodegen: static libqrcodegencpp.a"
  local qr_version
  qr_version=$(sed -n 's/^Version: \([0-9.]*\)-.*/\1/p' "$work/src"/qr-code-generator_*.dsc | head -n1)
  mkdir -p "$work/qr-build" "$prefix_out/include/qrcodegen"
  nice -n 10 x86_64-w64-mingw32-g++-posix $QRCODEGEN_CXXFLAGS -c "$qrsrc/cpp/qrcodegen.cpp" \
    -o "$work/qr-build/qrcodegen.o" || fail "qrcodegen build failed"
  rm -f "$work/qr-build/libqrcodegencpp.a"
  x86_64-w64-mingw32-gcc-ar-posix rcs "$work/qr-build/libqrcodegencpp.a" "$work/qr-build/qrcodegen.o"
  cp "$work/qr-build/libqrcodegencpp.a" "$prefix_out/lib/"
  cp "$qrsrc/cpp/qrcodegen.hpp" "$prefix_out/include/qrcodegen/"
  cat >"$prefix_out/lib/pkgconfig/qrcodegencpp.pc" <<EOF
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include/qrcodegen

Name: qrcodegencpp
Description: QR Code generator library - C++ version (static, x86_64-w64-mingw32)
Version: $qr_version
URL: https://github.com/nayuki/QR-Code-generator
Libs: -L\${libdir} -lqrcodegencpp
Cflags: -I\${includedir}
EOF

  # Debian's qtbase tarball has no src/3rdparty/wintab: Wine's LGPL wintab.h
  # and pktdef.h from Debian's libwine-dev stand in, behind a wrapper that
  # defines the Winelib macros they use.
  local wintab=$qtsrc/src/3rdparty/wintab
  if [ ! -f "$wintab/wintab.h" ]; then
    log "wintab headers from libwine-dev"
    mkdir -p "$work/libwine-dev"
    (cd "$work/libwine-dev" && rm -f ./*.deb && apt-get download -q -o APT::Sandbox::User=root \
      libwine-dev >download.log 2>&1) || fail "apt-get download libwine-dev failed"
    winedeb=$(ls "$work"/libwine-dev/libwine-dev_*.deb)
    dpkg-deb -x "$winedeb" "$work/libwine-dev/x"
    local winehdr
    winehdr=$(dirname "$(find "$work/libwine-dev/x/usr/include" -name wintab.h | head -n1)")
    [ -f "$winehdr/wintab.h" ] && [ -f "$winehdr/pktdef.h" ] \
      || fail "wintab.h and pktdef.h not found in $winedeb"
    mkdir -p "$wintab"
    cp "$winehdr/wintab.h" "$wintab/wine_wintab.h"
    cp "$winehdr/pktdef.h" "$wintab/pktdef.h"
    cat >"$wintab/wintab.h" <<'EOF'
/* Wine's wintab.h (LGPL, from Debian's libwine-dev) for a tree without the
   wintab headers; Winelib's naming macros are defined for a plain Windows build. */
#ifndef TARVO_WINTAB_WRAPPER_H
#define TARVO_WINTAB_WRAPPER_H
#include <windows.h>
#ifndef WINELIB_NAME_AW
# ifdef UNICODE
#  define WINELIB_NAME_AW(func) func##W
# else
#  define WINELIB_NAME_AW(func) func##A
# endif
#endif
#ifndef DECL_WINELIB_TYPE_AW
# define DECL_WINELIB_TYPE_AW(type) typedef WINELIB_NAME_AW(type) type;
#endif
#ifndef API
# define API WINAPI
#endif
#include "wine_wintab.h"
#endif
EOF
  fi

  log "qtbase: configure"
  local build=$work/qtbase-build
  mkdir -p "$build"
  if [ ! -f "$build/build.ninja" ]; then
    QTMINGW_PREFIX=$prefix_out nice -n 10 cmake -S "$qtsrc" -B "$build" \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQTMINGW_PREFIX="$prefix_out" \
      -DCMAKE_INSTALL_PREFIX="$prefix_out" "${QT_CONFIGURE_OPTIONS[@]}" \
      >"$work/qtbase-configure.log" 2>&1 \
      || fail "qtbase configure failed (log: $work/qtbase-configure.log)"
  fi
  log "qtbase: build with $jobs jobs (log: $work/qtbase-build.log)"
  nice -n 10 cmake --build "$build" --parallel "$jobs" >"$work/qtbase-build.log" 2>&1 \
    || fail "qtbase build failed (log: $work/qtbase-build.log)"
  cmake --install "$build" >"$work/qtbase-install.log" 2>&1 \
    || fail "qtbase install failed (log: $work/qtbase-install.log)"

  echo "$qtbase_key" >"$out/$stamp_name"
  rm -rf "$cache/qtbase"
  mv "$out" "$cache/qtbase"
  rm -rf "$work"
  log "qtbase built and kept in $cache/qtbase"
}

write_toolchain_file() {
  cat >"$1" <<'EOF'
# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${MINGW_TRIPLE}-windres)
set(CMAKE_AR           /usr/bin/${MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB       /usr/bin/${MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Where target libraries live: the MinGW sysroot and the cross prefix (this
# file is PREFIX/share/qtmingw/mingw-w64-x86_64-posix.cmake).
if(NOT DEFINED QTMINGW_PREFIX)
  get_filename_component(QTMINGW_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
endif()
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE} ${QTMINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

# ---------------------------------------------------------------------------
# QCoro 0.12.0 from Debian trixie's source package: Core and Network only,
# static (QCoro does not export its nested awaiter classes from a DLL).
QCORO_PACKAGE=qcoro=0.12.0-1+deb13u1
QCORO_DIR=qcoro-0.12.0
QCORO_FILES=(
  qcoro_0.12.0.orig.tar.gz 809afafab61593f994c005ca6e242300e1e3e7f4db8b5d41f8c642aab9450fbc
  qcoro_0.12.0-1+deb13u1.debian.tar.xz 5d80fa2035d670c6c89a8fc22317d235ec9eba665a0a1aab24249140e50b1e9e
)
QCORO_CMAKE_OPTIONS=(
  -G Ninja
  -DCMAKE_BUILD_TYPE=Release
  -DUSE_QT_VERSION=6
  -DBUILD_SHARED_LIBS=OFF
  -DBUILD_TESTING=OFF
  -DQCORO_BUILD_TESTING=OFF
  -DQCORO_BUILD_EXAMPLES=OFF
  -DQCORO_WITH_QTNETWORK=ON
  -DQCORO_WITH_QTDBUS=OFF
  -DQCORO_WITH_QTWEBSOCKETS=OFF
  -DQCORO_WITH_QTQUICK=OFF
  -DQCORO_WITH_QML=OFF
  -DQCORO_WITH_QTTEST=OFF
  -DQT_HOST_PATH=/usr
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
)
qcoro_key=$(sha256_text "$QCORO_PACKAGE ${QCORO_FILES[*]} ${QCORO_CMAKE_OPTIONS[*]} 1")

# The MinGW-w64 runtime DLLs that Qt's DLLs and the programs load, from
# Debian's compiler packages: copied into bin/ so that it alone is enough on
# PATH (or WINEPATH), and ready to ship beside the program.
runtime_dlls() {
  local dll path
  for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    path=$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")
    [ "$path" != "$dll" ] && [ -f "$path" ] \
      || fail "$dll not found by x86_64-w64-mingw32-g++-posix (packages g++-mingw-w64-x86-64-posix, mingw-w64-x86-64-dev)"
    echo "$path"
  done
}
mapfile -t RUNTIME_DLLS < <(runtime_dlls)
runtime_key=$(cat "${RUNTIME_DLLS[@]}" | sha256sum | cut -c1-16)

# build_qcoro QT_PREFIX OUT: builds QCoro against the Qt in QT_PREFIX and
# installs it (only QCoro's files) into OUT.
build_qcoro() {
  local qt_prefix=$1 out=$2 src=$cache/src/qcoro work
  ensure_deb_src trixie "$QCORO_PACKAGE"
  fetch_source "$QCORO_PACKAGE" "$src" "${QCORO_FILES[@]}"
  work=$(mktemp -d "$cache/qcoro-build.XXXXXX")
  tar -xzf "$src/${QCORO_FILES[0]}" -C "$work"
  tar -xJf "$src/${QCORO_FILES[2]}" -C "$work/$QCORO_DIR"
  apply_quilt_series "$work/$QCORO_DIR"
  log "QCoro: configure"
  QTMINGW_PREFIX=$qt_prefix cmake -S "$work/$QCORO_DIR" -B "$work/build" \
    -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/share/qtmingw/mingw-w64-x86_64-posix.cmake" \
    -DQTMINGW_PREFIX="$qt_prefix" -DCMAKE_INSTALL_PREFIX="$out" "${QCORO_CMAKE_OPTIONS[@]}" \
    >"$work/configure.log" 2>&1 \
    || { tail -n 30 "$work/configure.log" >&2; fail "QCoro configure failed (log: $work/configure.log)"; }
  log "QCoro: build with $jobs jobs"
  nice -n 10 cmake --build "$work/build" --parallel "$jobs" >"$work/build.log" 2>&1 \
    || { tail -n 40 "$work/build.log" >&2; fail "QCoro build failed (log: $work/build.log)"; }
  cmake --install "$work/build" >"$work/install.log" 2>&1 \
    || { tail -n 20 "$work/install.log" >&2; fail "QCoro install failed"; }
  [ -f "$out/lib/libQCoro6Core.a" ] && [ -f "$out/lib/libQCoro6Network.a" ] \
    && [ -f "$out/lib/cmake/QCoro6/QCoro6Config.cmake" ] \
    || fail "QCoro install is missing its libraries or CMake files"
  rm -rf "$work"
}

# ---------------------------------------------------------------------------
mkdir -p "$cache"
if [ "${TARVO_WINDOWS_TOOLCHAIN_FROM_SOURCE:-0}" != 1 ] && [ -f "$archive" ]; then
  base_kind=archive
  base_key=archive-$(sha256 "$archive" | cut -c1-16)
elif [ "${TARVO_WINDOWS_TOOLCHAIN_FROM_SOURCE:-0}" != 1 ] && [ -f "$cache/qtbase/$stamp_name" ]; then
  base_kind=cache
  base_key=$(cat "$cache/qtbase/$stamp_name")
else
  base_kind=source
  base_key=$qtbase_key
fi
key="$base_key qcoro-$qcoro_key runtime-$runtime_key"
qcoro_part="$base_key qcoro-$qcoro_key"

if [ -f "$prefix/$stamp_name" ] && [ "$(cat "$prefix/$stamp_name")" = "$key" ]; then
  log "up to date: $prefix"
  exit 0
fi
if [ -e "$prefix" ] && [ ! -f "$prefix/$stamp_name" ] \
  && [ -n "$(ls -A "$prefix" 2>/dev/null)" ]; then
  fail "$prefix exists and was not made by this script; remove it or name another folder"
fi

stage=$prefix.new
rm -rf "$stage"
mkdir -p "$stage"
trap 'rm -rf "$stage"' EXIT

case "$base_kind" in
  archive)
    log "unpacking $(realpath "$archive")"
    tar --zstd -xf "$archive" -C "$stage" --strip-components=1 prefix/
    ;;
  cache)
    log "copying qtbase from $cache/qtbase"
    cp -a "$cache/qtbase/prefix/." "$stage/"
    ;;
  source)
    if [ -f "$cache/qtbase/$stamp_name" ] && [ "$(cat "$cache/qtbase/$stamp_name")" = "$qtbase_key" ]; then
      log "qtbase from source already in $cache/qtbase"
    else
      build_qtbase_from_source
    fi
    cp -a "$cache/qtbase/prefix/." "$stage/"
    ;;
esac
[ -f "$stage/lib/cmake/Qt6/Qt6Config.cmake" ] && [ -f "$stage/share/qtmingw/mingw-w64-x86_64-posix.cmake" ] \
  || fail "no Qt 6 prefix with its toolchain file in $stage"

qcoro_cache=$cache/qcoro/$(sha256_text "$qcoro_part")
if [ -f "$qcoro_cache/$stamp_name" ] && [ "$(cat "$qcoro_cache/$stamp_name")" = "$qcoro_part" ]; then
  log "QCoro 0.12.0 from the cache ($qcoro_cache)"
else
  log "QCoro 0.12.0: building from Debian's source (1 to 3 minutes)"
  rm -rf "$qcoro_cache" "$qcoro_cache.new"
  mkdir -p "$cache/qcoro"
  build_qcoro "$stage" "$qcoro_cache.new"
  echo "$qcoro_part" >"$qcoro_cache.new/$stamp_name"
  # Only the newest build is kept.
  find "$cache/qcoro" -mindepth 1 -maxdepth 1 -type d ! -name "$(basename "$qcoro_cache").new" \
    -exec rm -rf {} +
  mv "$qcoro_cache.new" "$qcoro_cache"
fi
cp -a "$qcoro_cache/." "$stage/"
cp "${RUNTIME_DLLS[@]}" "$stage/bin/"

echo "$key" >"$stage/$stamp_name"
rm -rf "$prefix"
mv "$stage" "$prefix"
trap - EXIT
log "ready: $prefix"
log "  cmake -DCMAKE_TOOLCHAIN_FILE=$prefix/share/qtmingw/mingw-w64-x86_64-posix.cmake ..."
