#!/bin/sh
# Runs a test program in an isolated environment (its own XDG_CONFIG_HOME, so
# the dconf database is a temporary one) with a private D-Bus session, on
# which the dconf service starts when gsettings first writes.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/isolated-env.sh" env GSETTINGS_BACKEND=dconf dbus-run-session -- "$@"
