#!/bin/bash
# Makes Tarvo's Windows installer from a deployed program folder with NSIS
# (packaging/windows/tarvo.nsi, Debian's makensis):
#
#   scripts/windows-installer.sh PROGRAM_DIR VERSION OUT_DIR [PUBLISHER]
#
# PROGRAM_DIR holds Tarvo.exe and all it needs (`cmake --install` of the
# Windows build, the core in xray-core/bin). Writes
# OUT_DIR/Tarvo-VERSION-windows-x64-setup.exe and prints its path. VERSION is
# the installer's own (its uninstall entry, its file name): the release
# command passes the program's; tests pass another to make an update of the
# same program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

fail() {
  echo "windows-installer: error: $*" >&2
  exit 1
}
[ $# -ge 3 ] || fail "usage: $0 PROGRAM_DIR VERSION OUT_DIR [PUBLISHER]"
program=$(realpath -e "$1") || fail "no program folder $1"
version=$2
out=$(realpath -m "$3")
publisher=${4:-Tarvo}
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "the version must be MAJOR.MINOR.PATCH, not \"$version\""
[ -f "$program/Tarvo.exe" ] || fail "$program has no Tarvo.exe"
command -v makensis >/dev/null || fail "makensis not found (package nsis)"

mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-installer.XXXXXX")
trap 'rm -rf "$work"' EXIT

# What the uninstaller removes: exactly the files installed, then their
# folders deepest first, each only when empty. Nothing else under the
# installation folder (a folder the user chose may hold more) is touched.
to_windows() { printf '%s' "${1//\//\\}"; }
# shellcheck disable=SC2016 # $INSTDIR is NSIS's, not the shell's
{
  (cd "$program" && find . -type f -printf '%P\n' | LC_ALL=C sort) | while IFS= read -r file; do
    printf 'Delete "$INSTDIR\\%s"\n' "$(to_windows "$file")"
  done
  (cd "$program" && find . -mindepth 1 -type d -printf '%P\n' | LC_ALL=C sort -r) | while IFS= read -r folder; do
    printf 'RMDir "$INSTDIR\\%s"\n' "$(to_windows "$folder")"
  done
} >"$work/program-files.nsh"
if grep -q '[$"`]' <(cd "$program" && find . -printf '%P\n'); then
  fail "a file name in $program holds \$, \" or \`, which the uninstaller's list cannot carry"
fi

setup=$out/Tarvo-$version-windows-x64-setup.exe
makensis -V2 -WX -INPUTCHARSET UTF8 \
  "-DVERSION=$version" "-DPUBLISHER=$publisher" \
  "-DPROGRAM_DIR=$program" "-DPROGRAM_FILES=$work/program-files.nsh" \
  "-DICON=$root/assets/icons/tray.ico" "-DOUT_FILE=$setup" \
  "$root/packaging/windows/tarvo.nsi" >"$work/makensis.log" 2>&1 \
  || { cat "$work/makensis.log" >&2; fail "makensis failed"; }
echo "$setup"
