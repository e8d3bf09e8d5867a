#!/bin/bash
# Makes the core that Tarvo's Windows build runs in tests: V2Ray 4.34 from
# Debian bookworm (source package golang-v2ray-core) cross-built for 64-bit
# Windows as v2ray.exe, and xray.exe beside it, a small Win32 program that
# takes Tarvo's "xray.exe run -c CONFIG" and runs v2ray.exe in its place
# (tools/windows-core-shim). Put both in <app folder>/xray-core/bin.
#
# Usage: scripts/windows-core.sh [OUT_DIR]   (default: build/windows-core)
#
# V2Ray is built like Debian's dh-golang builds it: in GOPATH mode, against
# the Go libraries Debian ships in /usr/share/gocode. Its own source comes
# from golang-v2ray-core-dev, which holds the tree exactly as Debian compiled
# it (Debian's patches applied, its .pb.go files generated again); the mirror
# does not serve the Debian part of the source package itself. Debian's
# golang-golang-x-sys-dev leaves out the windows package that quic-go and
# x/net need on Windows: it comes from the golang-golang-x-sys source package
# of the same version, through a deb-src entry this script adds if apt has
# none (root or sudo needed then).
#
# The results are kept in the machine's cache, $XDG_CACHE_HOME/tarvo/windows-core
# (~/.cache/... by default; TARVO_WINDOWS_CORE_CACHE overrides it), keyed by
# the versions of the sources, the Go and MinGW-w64 compilers and this recipe:
# a first build takes about 2 minutes on 2 cores, a second run about a second.
set -euo pipefail
shopt -s inherit_errexit

root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/windows-core}")
cache=$(realpath -m "${TARVO_WINDOWS_CORE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarvo/windows-core}")
shim_source=$root/tools/windows-core-shim
stamp_name=.tarvo-windows-core

log() { echo "windows-core: $*"; }
fail() {
  echo "windows-core: error: $*" >&2
  exit 1
}
sha256_text() { printf '%s' "$1" | sha256sum | cut -c1-16; }
# shellcheck source-path=SCRIPTDIR source=lib/debian-sources.sh
. "$root/scripts/lib/debian-sources.sh"

v2ray_tree=/usr/share/gocode/src/v2ray.com/core
need go golang-go \
  "$v2ray_tree/main/main.go" golang-v2ray-core-dev \
  /usr/share/gocode/src/golang.org/x/sys/cpu golang-golang-x-sys-dev \
  x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix \
  dpkg-source dpkg-dev apt-get apt sha256sum coreutils

installed_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null; }
core_version=$(installed_version golang-v2ray-core-dev)
xsys_version=$(installed_version golang-golang-x-sys-dev)
[ -n "$core_version" ] && [ -n "$xsys_version" ] \
  || fail "golang-v2ray-core-dev or golang-golang-x-sys-dev is not installed (scripts/setup.sh installs them)"

# ---------------------------------------------------------------------------
# The recipes. Changing one changes its cache key.
GO_PACKAGE=v2ray.com/core/main
GO_ENVIRONMENT=(GOOS=windows GOARCH=amd64 CGO_ENABLED=0 GO111MODULE=off GOFLAGS= GOPROXY=off)
GO_BUILD_FLAGS=(-p 2 -trimpath -ldflags "-s -w -buildid= -X v2ray.com/core.build=Debian-$core_version")
# The shim quotes arguments with the platform layer's process helpers.
SHIM_SOURCES=(tools/windows-core-shim/xray_shim.cpp tools/windows-core-shim/core_arguments.cpp
  src/platform/win/process_win.cpp)
SHIM_FLAGS=(-std=c++20 -static -O2 -s -Wall -Wextra -municode -I"$root/src")

# Every Go library the build can reach is a Debian package: their versions
# are part of the key, with the Go compiler's.
go_inputs=$(
  go version
  dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Version}\n' 'golang-*' 2>/dev/null | awk '$1 == "ii" { print $2, $3 }'
)
v2ray_key=$(sha256_text "v2ray $core_version x-sys-source $xsys_version $go_inputs \
${GO_ENVIRONMENT[*]} $GO_PACKAGE ${GO_BUILD_FLAGS[*]} recipe-1")
shim_inputs=$(
  x86_64-w64-mingw32-g++-posix --version | head -n1
  dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev 2>/dev/null
  for f in "$shim_source"/* "$root"/src/platform/win/process_win.*; do sha256sum "$f" | cut -d' ' -f1; done
)
shim_key=$(sha256_text "shim $shim_inputs ${SHIM_SOURCES[*]} ${SHIM_FLAGS[*]##-I*} recipe-1")

# cached KIND KEY: prints the folder of a finished build, or nothing.
cached() {
  local dir=$cache/$1/$2
  [ -f "$dir/$stamp_name" ] && [ "$(cat "$dir/$stamp_name")" = "$2" ] && echo "$dir"
  return 0
}

# keep KIND KEY STAGE: makes STAGE the cached build of KIND, the only one kept.
keep() {
  local kind=$1 key=$2 stage=$3
  echo "$key" >"$stage/$stamp_name"
  find "$cache/$kind" -mindepth 1 -maxdepth 1 -type d ! -name "$(basename "$stage")" -exec rm -rf {} +
  mv "$stage" "$cache/$kind/$key"
}

# ---------------------------------------------------------------------------
# golang.org/x/sys with its windows package: Debian's source of the version
# that is installed, unpacked with Debian's patches.
xsys_overlay() {
  local gopath=$1 src=$cache/src/golang-golang-x-sys-$xsys_version tree
  if [ ! -f "$src/windows/syscall_windows.go" ]; then
    ensure_deb_src bookworm "golang-golang-x-sys=$xsys_version"
    local download
    mkdir -p "$cache/src"
    download=$(mktemp -d "$cache/src/new.XXXXXX")
    log "apt-get source golang-golang-x-sys=$xsys_version"
    (cd "$download" && apt-get source -q -o APT::Sandbox::User=root "golang-golang-x-sys=$xsys_version" \
      >apt-get-source.log 2>&1) \
      || { cat "$download/apt-get-source.log" >&2; fail "apt-get source golang-golang-x-sys=$xsys_version failed"; }
    tree=$(find "$download" -mindepth 1 -maxdepth 1 -type d -name 'golang-golang-x-sys-*' | head -n1)
    [ -n "$tree" ] && [ -f "$tree/windows/syscall_windows.go" ] \
      || fail "the golang-golang-x-sys source has no windows package"
    rm -rf "$tree/debian" "$src"
    mv "$tree" "$src"
    rm -rf "$download"
  fi
  mkdir -p "$gopath/src/golang.org/x"
  ln -s "$src" "$gopath/src/golang.org/x/sys"
}

build_v2ray() {
  local stage=$1 gopath started
  gopath=$stage/gopath
  xsys_overlay "$gopath"
  log "go build $GO_PACKAGE for windows/amd64 (V2Ray $core_version; about 2 minutes on 2 cores)"
  started=$(date +%s)
  (cd / && env "${GO_ENVIRONMENT[@]}" GOPATH="$gopath:/usr/share/gocode" GOCACHE="$cache/go-build" \
    nice -n 10 go build "${GO_BUILD_FLAGS[@]}" -o "$stage/v2ray.exe" "$GO_PACKAGE") \
    >"$stage/build.log" 2>&1 \
    || { cat "$stage/build.log" >&2; fail "go build of v2ray.exe failed"; }
  rm -rf "$gopath" "$stage/build.log"
  log "v2ray.exe built in $(($(date +%s) - started)) s"
}

build_shim() {
  local stage=$1 sources=() f
  for f in "${SHIM_SOURCES[@]}"; do sources+=("$root/$f"); done
  log "x86_64-w64-mingw32-g++-posix: xray.exe"
  x86_64-w64-mingw32-g++-posix "${SHIM_FLAGS[@]}" -o "$stage/xray.exe" "${sources[@]}" \
    || fail "building xray.exe failed"
}

# build_cached KIND KEY FUNCTION: prints the cached folder, building it first
# if needed.
build_cached() {
  local kind=$1 key=$2 build=$3 dir stage
  dir=$(cached "$kind" "$key")
  if [ -z "$dir" ]; then
    mkdir -p "$cache/$kind"
    stage=$(mktemp -d "$cache/$kind/new.XXXXXX")
    "$build" "$stage" >&2
    keep "$kind" "$key" "$stage"
    dir=$cache/$kind/$key
  fi
  echo "$dir"
}

# ---------------------------------------------------------------------------
mkdir -p "$cache"
v2ray_dir=$(build_cached v2ray "$v2ray_key" build_v2ray)
shim_dir=$(build_cached shim "$shim_key" build_shim)

mkdir -p "$out"
cp "$v2ray_dir/v2ray.exe" "$out/v2ray.exe.new"
cp "$shim_dir/xray.exe" "$out/xray.exe.new"
mv "$out/v2ray.exe.new" "$out/v2ray.exe"
mv "$out/xray.exe.new" "$out/xray.exe"
log "ready: $out/xray.exe and $out/v2ray.exe (V2Ray $core_version)"
