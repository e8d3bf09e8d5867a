#!/bin/sh
# Runs a test program in an isolated environment with a private D-Bus session
# and an unlocked GNOME keyring serving the Secret Service on it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/isolated-env.sh" dbus-run-session -- sh -c '
  printf "tarvo-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' secret-service "$@"
