#!/bin/bash
# Cross-compiles the Win32 platform layer (src/platform/win) and its tests
# with MinGW-w64, then runs them under Wine in a fresh, throw-away prefix.
# Usage: scripts/windows-tests.sh [BUILD_DIR]   (default: build/windows)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/windows}

fail() {
  echo "windows-tests: $*" >&2
  exit 1
}

command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 \
  || fail "x86_64-w64-mingw32-g++-posix not found (package g++-mingw-w64-x86-64-posix)"
[ -f /usr/src/googletest/googletest/CMakeLists.txt ] \
  || fail "GoogleTest sources not found in /usr/src/googletest (package googletest)"
# shellcheck source-path=SCRIPTDIR source=lib/wine-session.sh
. "$root/scripts/lib/wine-session.sh"
find_wine

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root/tests/win" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/tests/win/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$wine"
fi
cmake --build "$build"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-wine.XXXXXX")
wine_prefix "$scratch"
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
# The shell takes a signal only once the command in the foreground has
# ended; while it waits for one in the background, at once.
run() {
  "$@" &
  wait $!
}

boot_wine "$scratch"

# The CNG signature check is tested against keys and signatures that
# OpenSSL makes here, as releases are signed.
signatures="$scratch/signatures"
mkdir "$signatures"
openssl ecparam -name prime256v1 -genkey -noout -out "$signatures/release.key" 2>/dev/null
openssl pkey -in "$signatures/release.key" -pubout -out "$signatures/public.pem"
openssl ecparam -name prime256v1 -genkey -noout 2>/dev/null | openssl pkey -pubout -out "$signatures/stranger.pem"
openssl ecparam -name secp384r1 -genkey -noout 2>/dev/null | openssl pkey -pubout -out "$signatures/p384.pem"
i=0
while [ $i -lt 20 ]; do
  printf '{"version": "1.%s.0", "size": %s}\n' "$i" "$((i * 7919))" >"$signatures/message-$i.txt"
  openssl dgst -sha256 -sign "$signatures/release.key" -out "$signatures/message-$i.txt.sig" "$signatures/message-$i.txt"
  i=$((i + 1))
done
export TARVO_SIGNATURE_FIXTURES="$signatures"

# Under Wine the machine's name is this host's.
TARVO_EXPECTED_HOST_NAME=$(uname -n | cut -d. -f1)
export TARVO_EXPECTED_HOST_NAME
run ctest --test-dir "$build" --output-on-failure
