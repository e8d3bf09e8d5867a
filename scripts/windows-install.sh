#!/bin/bash
# Installs a Tarvo setup silently into the Wine prefix WINEPREFIX names (made
# with `wineboot --init` beforehand) and prints the installation folder as a
# path of this machine:
#
#   WINEPREFIX=... scripts/windows-install.sh SETUP_EXE [SETUP_SWITCH...]
#
# The switches go to the setup after /S (e.g. /RUN, /NODESKTOP, /WAIT=5,
# /D=C:\Some Folder as the last one). Ends with the setup's exit code when
# it fails (3: a Tarvo was still running), and with 1 when the installation
# left no uninstall entry.
set -euo pipefail
wine=${TARVO_WINE:-/usr/lib/wine/wine64}

fail() {
  echo "windows-install: error: $1" >&2
  exit "${2:-1}"
}
[ $# -ge 1 ] || fail "usage: $0 SETUP_EXE [SETUP_SWITCH...]"
[ -n "${WINEPREFIX:-}" ] || fail "WINEPREFIX is not set"
setup=$(realpath -e "$1") || fail "no setup $1"
shift

status=0
"$wine" "$setup" /S "$@" >/dev/null 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the setup ended with $status" "$status"

key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvo'
folder=$("$wine" reg query "$key" /v InstallLocation 2>/dev/null | tr -d '\r' \
  | sed -n 's/^ *InstallLocation *REG_SZ *//p')
[ -n "$folder" ] || fail "the setup left no InstallLocation under $key"
realpath -m "$("$wine" winepath -u "$folder" 2>/dev/null | tr -d '\r')"
