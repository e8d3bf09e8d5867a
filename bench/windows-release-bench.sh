#!/bin/bash
# Sizes of the Windows release files, and Tarvo.exe's cold start to its first
# frame under Wine, installed from the setup into a new prefix on a private
# Xvfb display:
#
#   bench/windows-release-bench.sh [LINUX_BUILD_DIR] [RUNS]   (defaults: build, 3)
#
# Each run starts Tarvo.exe with no %APPDATA%\Tarvo (a first start: the store
# is made) and TARVO_TRACE_STARTUP set, and reports
#   - launch to first frame: from starting Wine's loader to Tarvo's
#     "startup first-frame" line (what a user waits, Wine's process start included);
#   - Tarvo's own moments (ms since main): store-open, first-frame.
# The first run also pays for Wine's first start of Qt's DLLs in the prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux_build=$(realpath -m "${1:-$root/build}")
runs=${2:-3}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

"$root/scripts/windows-release.sh" "$linux_build" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$linux_build/windows-program/CMakeCache.txt")
release=$linux_build/windows-release
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
for file in "$release/Tarvo-$version-windows-x64-setup.exe" "$release/Tarvo-$version-windows-x64.zip"; do
  bytes=$(stat -c %s "$file")
  printf '%-40s %6s MiB (%d bytes)\n' "$(basename "$file")" "$(mib "$bytes")" "$bytes"
done
printf '%-40s %6s MiB\n' "program folder, unpacked" \
  "$(mib $(($(du -sk "$release/stage/Tarvo-$version-windows-x64" | cut -f1) * 1024)))"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-windows-bench.XXXXXX")
export HOME=$scratch/home WINEPREFIX=$scratch/prefix WINEARCH=win64 WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d" TARVO_TRACE_STARTUP=1
mkdir -p "$HOME" "$WINEPREFIX"
xvfb=
cleanup() {
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.2; done
DISPLAY=":$(head -n1 "$scratch/display")"
export DISPLAY
"$wineserver" -p60
"$wine" wineboot --init >/dev/null 2>&1
install=$("$root/scripts/windows-install.sh" "$release/Tarvo-$version-windows-x64-setup.exe" /NODESKTOP)
appdata=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Tarvo

moment() { sed -n "s/^startup $1 \([0-9]*\).*/\1/p" "$2" | head -n1; }
for run in $(seq "$runs"); do
  rm -rf "$appdata"
  log=$scratch/run-$run.log
  start=$(date +%s%N)
  (cd "$install" && exec "$wine" Tarvo.exe >"$log" 2>&1) &
  tarvo=$!
  for _ in $(seq 1200); do grep -q '^startup first-frame' "$log" 2>/dev/null && break; sleep 0.05; done
  end=$(date +%s%N)
  if grep -q '^startup first-frame' "$log"; then
    printf 'run %d: launch to first frame %5d ms; store-open %s ms, first-frame %s ms after main\n' "$run" \
      $(((end - start) / 1000000)) "$(moment store-open "$log")" "$(moment first-frame "$log")"
  else
    echo "run $run: no first frame within 60 s"
  fi
  kill "$tarvo" 2>/dev/null || true
  wait "$tarvo" 2>/dev/null || true
  sleep 1
done
