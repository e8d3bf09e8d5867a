#!/bin/bash
# Makes Tarvo's Windows release files from the Windows build:
#
#   scripts/windows-release.sh [--core CORE_DIR] [--test-build] [LINUX_BUILD_DIR]   (default: build)
#
#   LINUX_BUILD_DIR/windows-release/Tarvo-<version>-windows-x64-setup.exe
#   LINUX_BUILD_DIR/windows-release/Tarvo-<version>-windows-x64.zip
#
# <version> is the CMake project's. The Windows build is the one
# scripts/windows-program-tests.sh makes (LINUX_BUILD_DIR/windows-program,
# with the toolchain prefix and the Windows core beside it); only Tarvo.exe
# is built here. The setup is made by scripts/windows-installer.sh; the zip
# holds the same folder with a file "portable" beside Tarvo.exe.
#
# The core: CORE_DIR (or TARVO_RELEASE_CORE_DIR) names an Xray release
# folder: xray.exe, geoip.dat, geosite.dat, and for TUN mode tun2socks
# (tun2socks.exe or tun2socks-windows-amd64.exe, packed as tarvo-tun.exe)
# with wintun.dll. Without it, the core built from Debian's v2ray source
# (scripts/windows-core.sh) is packed. The command says which core it packed
# and which TUN files are missing.
#
# A published program ignores TARVO_API_ORIGIN and TARVO_API_CA; --test-build
# makes files that honour them (the tests point them at the local backend).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

say() { echo "windows-release: $*"; }
fail() {
  echo "windows-release: error: $*" >&2
  exit 1
}

core_source=${TARVO_RELEASE_CORE_DIR:-}
linux_build=
overrides=OFF
while [ $# -gt 0 ]; do
  case $1 in
    --core) [ $# -ge 2 ] || fail "--core needs a folder"; core_source=$2; shift 2 ;;
    --core=*) core_source=${1#--core=}; shift ;;
    --test-build) overrides=ON; shift ;;
    -*) fail "unknown option $1" ;;
    *) [ -z "$linux_build" ] || fail "one build folder only"; linux_build=$1; shift ;;
  esac
done
linux_build=$(realpath -m "${linux_build:-$root/build}")
if [ -n "$core_source" ]; then
  core_source=$(realpath -e "$core_source") || fail "no core folder $core_source"
  [ -f "$core_source/xray.exe" ] || fail "$core_source has no xray.exe"
fi
prefix=$linux_build/windows-toolchain
core=$linux_build/windows-core
win_build=$linux_build/windows-program
out=$linux_build/windows-release

# --- The Windows build ----------------------------------------------------------
"$root/scripts/windows-toolchain.sh" "$prefix"
"$root/scripts/windows-core.sh" "$core"
if [ ! -f "$win_build/build.ninja" ]; then
  launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  TARVO_WINDOWS_PREFIX=$prefix cmake -S "$root" -B "$win_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-mingw.cmake" -DTARVO_BUILD_BENCH=OFF \
    -DTARVO_WINDOWS_CORE_DIR="$core" -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64 "${launcher[@]}"
fi
TARVO_WINDOWS_PREFIX=$prefix cmake -S "$root" -B "$win_build" -DTARVO_DEVELOPMENT_OVERRIDES=$overrides >/dev/null
if [ "$overrides" = ON ]; then
  say "a test build: it honours TARVO_API_ORIGIN and TARVO_API_CA"
fi
say "building Tarvo.exe in $win_build"
TARVO_WINDOWS_PREFIX=$prefix cmake --build "$win_build" --target Tarvo
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$win_build/CMakeCache.txt"; }
version=$(cache_value CMAKE_PROJECT_VERSION)
publisher=$(cache_value TARVO_PUBLISHER)
[ -n "$version" ] || fail "no project version in $win_build/CMakeCache.txt"

# --- The program folder ---------------------------------------------------------
name=Tarvo-$version-windows-x64
stage=$out/stage
program=$stage/$name
rm -rf "$stage"
mkdir -p "$stage"
cmake --install "$win_build" --prefix "$program" >/dev/null
bin=$program/xray-core/bin
if [ -n "$core_source" ]; then
  rm -rf "$bin"
  mkdir -p "$bin"
  cp "$core_source/xray.exe" "$bin/"
  for data in geoip.dat geosite.dat; do
    [ -f "$core_source/$data" ] || fail "$core_source has no $data (an Xray release folder has both)"
    cp "$core_source/$data" "$bin/"
  done
  for tun in tarvo-tun.exe tun2socks.exe tun2socks-windows-amd64.exe; do
    if [ -f "$core_source/$tun" ]; then
      cp "$core_source/$tun" "$bin/tarvo-tun.exe"
      break
    fi
  done
  for wintun in wintun.dll wintun/bin/amd64/wintun.dll; do
    if [ -f "$core_source/$wintun" ]; then
      cp "$core_source/$wintun" "$bin/wintun.dll"
      break
    fi
  done
  say "core: the Xray release folder $core_source"
else
  say "core: V2Ray $(dpkg-query -W -f='${Version}' golang-v2ray-core-dev) built from Debian's source, behind the xray.exe shim ($core); geoip.dat holds the private ranges only, no geosite.dat (name one with --core for a release)"
fi
missing=()
for tun in tarvo-tun.exe wintun.dll; do
  [ -f "$bin/$tun" ] || missing+=("$tun")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "TUN mode files missing: ${missing[*]} (TUN mode will not start)"
else
  say "TUN mode files: tarvo-tun.exe, wintun.dll"
fi

# --- The release files ------------------------------------------------------------
mkdir -p "$out"
setup=$("$root/scripts/windows-installer.sh" "$program" "$version" "$out" "$publisher")

zip=$out/$name.zip
printf '%s\r\n' "While this file is beside Tarvo.exe, Tarvo keeps its settings, login and log in the folder \"data\" here." \
  "只要此文件在 Tarvo.exe 旁边，Tarvo 就把设置、登录信息和日志保存在此处的 data 文件夹中。" >"$program/portable"
rm -f "$zip"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip "$name")
rm "$program/portable"

say "installer: $setup ($(stat -c %s "$setup") bytes)"
say "portable:  $zip ($(stat -c %s "$zip") bytes)"
