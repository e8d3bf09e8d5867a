#!/bin/sh
# Runs a test program with its own HOME, XDG folders and temporary folder, so
# it never reads or writes the settings of whoever runs the tests.
set -eu
root=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-test.XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/tmp" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
       XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" TMPDIR="$root/tmp"
unset APPDATA
# No desktop session: the desktop's own settings (its system proxy above all)
# live in services of the user's session, which a temporary folder does not
# keep apart.
unset XDG_CURRENT_DESKTOP
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
"$@"
