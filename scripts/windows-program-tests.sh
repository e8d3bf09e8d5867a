#!/bin/bash
# Builds the whole program for Windows on this machine and runs it under Wine.
#
#   scripts/windows-program-tests.sh [LINUX_BUILD_DIR]     (default: build)
#
# 1. The toolchain prefix (scripts/windows-toolchain.sh) and the Windows core
#    (scripts/windows-core.sh: Debian's v2ray as v2ray.exe behind xray.exe).
# 2. Tarvo.exe and the Windows test programs from the same CMake project
#    (cmake/windows-mingw.cmake), deployed with `cmake --install`.
# 3. Under Wine, in a throw-away prefix and on a private Xvfb display:
#    - the Windows core on its own (tests/win/core_test.sh, in its own prefix);
#    - the core library's test programs (ctest of the Windows build);
#    - the program tests (tests/windows/program_test.cpp) from the deployed
#      folder, with the local backend (plain HTTP) and the demo proxy servers
#      of the Linux build running natively on 127.0.0.1, and a signed
#      release of a stand-in setup in the backend's release folder;
#    - Tarvo.exe itself: it starts, keeps its store under %APPDATA%\Tarvo and
#      draws its home screen (LINUX_BUILD_DIR/screenshots/windows-home.png),
#      and a second start finds the instance mutex held and ends;
#    - a user's road through Tarvo.exe (tests/windows/user_road.sh, about
#      1.5 to 3 minutes; TARVO_WINDOWS_USER_ROAD=0 leaves it out), with a screenshot
#      of each step (LINUX_BUILD_DIR/screenshots/windows-NN-*.png), from
#      TARVO_WINDOWS_PROGRAM_DIR when set, else the deployed folder.
#
# The Linux build must hold tarvo-devbackend (scripts/build.sh makes it).
# Exits with 77 (skipped) when no prebuilt Windows Qt is at hand: neither
# ../shared/toolchains/qt6.4.2-mingw-w64-posix.tar.zst nor the machine's
# cache; `scripts/windows-toolchain.sh` builds one from Debian's sources
# (about 41 minutes), after which this runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux_build=$(realpath -m "${1:-$root/build}")
prefix=$linux_build/windows-toolchain
core=$linux_build/windows-core
win_build=$linux_build/windows-program
deploy=$win_build/deploy
screenshots=$linux_build/screenshots

say() { echo "windows-program-tests: $*"; }
fail() {
  echo "windows-program-tests: error: $*" >&2
  exit 1
}

archive=$root/../shared/toolchains/qt6.4.2-mingw-w64-posix.tar.zst
cache=${TARVO_WINDOWS_TOOLCHAIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarvo/windows-toolchain}
if [ ! -f "$archive" ] && [ ! -d "$cache/qtbase" ] && [ ! -f "$prefix/.tarvo-windows-toolchain" ]; then
  say "skipped: no prebuilt Windows Qt here (neither $archive nor $cache/qtbase); scripts/windows-toolchain.sh builds one from Debian's sources in about 41 minutes"
  exit 77
fi
devbackend=$linux_build/tools/devbackend/tarvo-devbackend
[ -x "$devbackend" ] || fail "$devbackend not built (scripts/build.sh)"
# shellcheck source-path=SCRIPTDIR source=lib/wine-session.sh
. "$root/scripts/lib/wine-session.sh"
find_wine

# --- Build ------------------------------------------------------------------
"$root/scripts/windows-toolchain.sh" "$prefix"
"$root/scripts/windows-core.sh" "$core"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$win_build/build.ninja" ]; then
  TARVO_WINDOWS_PREFIX=$prefix cmake -S "$root" -B "$win_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-mingw.cmake" -DTARVO_BUILD_BENCH=OFF \
    -DTARVO_WINDOWS_CORE_DIR="$core" -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" "${launcher[@]}" \
    -DTARVO_DEVELOPMENT_OVERRIDES=ON
fi
# The tests point the program at the local backend (a release build may have
# turned that off in this tree).
TARVO_WINDOWS_PREFIX=$prefix cmake -S "$root" -B "$win_build" -DTARVO_DEVELOPMENT_OVERRIDES=ON >/dev/null
say "building Tarvo.exe and its Windows tests in $win_build"
TARVO_WINDOWS_PREFIX=$prefix cmake --build "$win_build"
rm -rf "$deploy"
cmake --install "$win_build" --prefix "$deploy" >/dev/null
cp "$win_build/tests/windows/program_tests.exe" "$deploy/"

# --- Wine, a display and the local servers ------------------------------------
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-windows-program.XXXXXX")
wine_prefix "$scratch"
pids=()
cleanup() {
  local pid
  "$wineserver" -k 2>/dev/null || true
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  TARVO_BUILD_DIR=$linux_build "$root/scripts/local-servers.sh" stop --work "$scratch/servers" >/dev/null 2>&1 || true
  "$wineserver" -w 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
private_display "$scratch"
boot_wine "$scratch"

say "starting the demo proxy servers and the local backend"
TARVO_BUILD_DIR=$linux_build "$root/scripts/local-servers.sh" start --work "$scratch/servers" >/dev/null
page=$(sed -n 's/^local-servers: demo page \([^ ]*\).*/\1/p' "$scratch/servers/local-servers.log")
[ -n "$page" ] || fail "the demo servers named no page: $(cat "$scratch/servers/local-servers.log")"
http_port=$(free_port)
https_port=$(free_port)
"$devbackend" --data "$scratch/backend" --http-port "$http_port" --https-port "$https_port" >"$scratch/backend.log" 2>&1 &
pids+=("$!")
origin=http://127.0.0.1:$http_port
wait_for 30 curl -sf -o /dev/null "$origin/wp-json/zelk-sub/v1/plans" || fail "the local backend did not start: $(cat "$scratch/backend.log")"

# What every Windows program of the run finds: Qt's DLLs (the plug-ins come
# through the qt.conf beside the test programs), the backend, the demo page.
windows_path() { echo "Z:${1//\//\\}"; }
export WINEPATH
WINEPATH=$(windows_path "$deploy")
export TARVO_API_ORIGIN=$origin TARVO_TEST_PAGE=$page

# A release of version 99.0.0 in the backend's release folder for the update
# test: a stand-in setup, its manifest signed with a key pair of this run, one
# signed by another key and one naming another SHA-256.
release=$scratch/backend/release
mkdir -p "$release"
cp "$win_build/tests/windows/setup_stand_in.exe" "$release/setup.exe"
(umask 077 && openssl ecparam -name prime256v1 -genkey -noout -out "$scratch/release.key" &&
  openssl ecparam -name prime256v1 -genkey -noout -out "$scratch/stranger.key")
openssl pkey -in "$scratch/release.key" -pubout -out "$scratch/release.pub"
release_manifest() {
  printf '{"version": "99.0.0", "url": "%s/downloads/tarvo/setup.exe", "sha256": "%s", "size": %s, "notes": "test"}\n' \
    "$origin" "$1" "$(stat -c %s "$release/setup.exe")"
}
release_manifest "$(sha256sum "$release/setup.exe" | cut -d' ' -f1)" >"$release/release.json"
cp "$release/release.json" "$release/forged.json"
release_manifest "$(printf '%064d' 0)" >"$release/wrong-hash.json"
sign() { openssl dgst -sha256 -sign "$1" -out "$release/$2.sig" "$release/$2"; }
sign "$scratch/release.key" release.json
sign "$scratch/stranger.key" forged.json
sign "$scratch/release.key" wrong-hash.json
export TARVO_TEST_RELEASE_KEY
TARVO_TEST_RELEASE_KEY=$(windows_path "$scratch/release.pub")

# --- The tests ------------------------------------------------------------------
status=0
say "the Windows core (tests/win/core_test.sh)"
"$root/tests/win/core_test.sh" "$core" || status=1

say "the core library's test programs"
ctest --test-dir "$win_build" --output-on-failure || status=1

say "the program tests, from the deployed folder"
(cd "$deploy" && "$wine" program_tests.exe --gtest_color=no) || status=1

say "Tarvo.exe"
appdata=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Tarvo
(cd "$deploy" && exec "$wine" Tarvo.exe >"$scratch/tarvo.log" 2>&1) &
first=$!
disown "$first"
pids+=("$first")
window_shown() { xwininfo -root -tree 2>/dev/null | grep -q '"Tarvo"'; }
if ! wait_for 60 window_shown; then
  say "Tarvo.exe showed no window within 60 s: $(cat "$scratch/tarvo.log")"
  status=1
elif [ ! -f "$appdata/settings.sqlite" ]; then
  say "Tarvo.exe made no store in %APPDATA%\\Tarvo"
  status=1
else
  # The home screen after the premium list of the login kept from the program
  # tests arrived (or 15 s).
  wait_for 15 grep -q "付费节点拉取" "$scratch/tarvo.log" || true
  sleep 2
  mkdir -p "$screenshots"
  import -display "$DISPLAY" -window root "$screenshots/windows-home.png"
  say "screenshot: $screenshots/windows-home.png"
  colours=$(convert "$screenshots/windows-home.png" -format '%k' info:)
  if [ "$colours" -lt 16 ]; then
    say "the screenshot holds only $colours colours: nothing was drawn"
    status=1
  fi

  # A second start, from a copy of the folder: the first one holds the
  # session's instance mutex, so the second shows the notice (Wine's
  # PowerShell prints nothing) and ends at once, leaving one window. Wine's
  # tasklist prints nothing: the process count could not tell.
  windows_before=$(xwininfo -root -tree 2>/dev/null | grep -c '"Tarvo"' || true)
  second=$scratch/second
  cp -r "$deploy" "$second"
  if ! (cd "$second" && timeout 60 "$wine" Tarvo.exe >"$scratch/second.log" 2>&1); then
    say "a second start did not end by itself: $(cat "$scratch/second.log")"
    status=1
  elif ! kill -0 "$first" 2>/dev/null; then
    say "the first Tarvo.exe ended when the second one started"
    status=1
  else
    windows_after=$(xwininfo -root -tree 2>/dev/null | grep -c '"Tarvo"' || true)
    if [ "$windows_after" -ne "$windows_before" ]; then
      say "a second start left $windows_after Tarvo windows, $windows_before before it"
      status=1
    fi
  fi
fi

# A person's road through the program, from its folder (the deployed one
# unless TARVO_WINDOWS_PROGRAM_DIR names another, e.g. where an installer put
# it), over HTTPS this time. TARVO_WINDOWS_USER_ROAD=0 leaves it out.
if [ "${TARVO_WINDOWS_USER_ROAD:-1}" != 0 ]; then
  if kill -0 "$first" 2>/dev/null; then
    kill "$first" 2>/dev/null || true
    wait_for 20 bash -c "! kill -0 $first 2>/dev/null" || true
  fi
  say "a user's road through Tarvo.exe (tests/windows/user_road.sh)"
  TARVO_ROAD_ORIGIN=https://127.0.0.1:$https_port TARVO_ROAD_CA=$scratch/backend/tls/ca.crt \
    "$root/tests/windows/user_road.sh" "${TARVO_WINDOWS_PROGRAM_DIR:-$deploy}" "$screenshots" || status=1
fi

if [ "$status" -eq 0 ]; then
  say "all passed"
else
  say "FAILED (see above)"
fi
exit "$status"
