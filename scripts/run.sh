#!/bin/sh
# Set-up, build, then start Tarvo against the local account backend and the
# local proxy servers of its demo nodes (log in as demo / demo1234), with
# Debian's v2ray as the core. Everything started here is stopped on exit.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build="${TARVO_BUILD_DIR:-$root/build}"

# The core, where the application looks for it first: beside the executable.
# A symbolic link keeps the shim's own folder (and its geoip.dat) findable.
mkdir -p "$build/src/xray-core/bin"
ln -sf "$root/tools/dev-core/xray" "$build/src/xray-core/bin/xray"

"$root/scripts/local-servers.sh" start
"$build/tools/devbackend/tarvo-devbackend" --data "$build/devbackend-data" --http-port 8080 --https-port 8443 &
backend=$!
trap 'kill "$backend" 2>/dev/null; "$root/scripts/local-servers.sh" stop' EXIT INT TERM

tries=0
until curl -sf -o /dev/null http://127.0.0.1:8080/wp-json/zelk-sub/v1/plans; do
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] || { echo "run: the local backend did not start" >&2; exit 1; }
  sleep 0.1
done
echo "run: log in as demo / demo1234; the proxy listens on 127.0.0.1:20808 (SOCKS) and 127.0.0.1:20809 (HTTP)"
# HTTPS as in production; the backend's own CA is trusted for this run only.
set -- env TARVO_API_ORIGIN=https://127.0.0.1:8443 TARVO_API_CA="$build/devbackend-data/tls/ca.crt" "$build/src/Tarvo"
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  "$@"
else
  # No desktop session (a console or SSH login): the login token needs a
  # Secret Service, so run on a private session bus with a keyring of its own.
  mkdir -p "$build/run-keyring"
  dbus-run-session -- sh -c '
    printf "tarvo-dev" | XDG_DATA_HOME="$1" gnome-keyring-daemon --unlock --components=secrets >/dev/null
    shift
    exec "$@"' keyring "$build/run-keyring" "$@"
fi
