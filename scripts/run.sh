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
TARVO_API_ORIGIN=http://127.0.0.1:8080 "$build/src/Tarvo"
