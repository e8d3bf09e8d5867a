#!/bin/bash
# Set-up, build, then start Tarvo against the local account backend and the
# local proxy servers of its demo nodes (log in as demo / demo1234), with
# Debian's v2ray as the core. Everything started here is stopped on exit.
#
#   scripts/run.sh                     in this desktop session
#   scripts/run.sh --virtual-display   without a display: on a private Xvfb display, with screenshots saved
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TARVO_BUILD_DIR:-$root/build}"

say() {
  echo "run: $*"
}

usage() {
  sed -n '6,7p' "$0" | sed 's/^# *//' >&2
  exit 2
}

virtual=
case "${1:-}" in
  "") ;;
  --virtual-display) virtual=1 ;;
  *) usage ;;
esac
[ $# -le 1 ] || usage

# Before anything is built: without a display Tarvo cannot start at all.
if [ -z "$virtual" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  say "there is no display here (neither DISPLAY nor WAYLAND_DISPLAY is set), and Tarvo is a desktop window." >&2
  say "To run it on a private virtual display instead, with screenshots of it saved while it runs:" >&2
  say "  $0 --virtual-display" >&2
  exit 1
fi

port_listening() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}
# The backend's and the core's fixed ports (the demo servers check their own).
for port in 8080 8443 20808 20809; do
  if port_listening "$port"; then
    say "127.0.0.1:$port is already in use (another run of Tarvo or of this command?); stop that first" >&2
    exit 1
  fi
done

say "checking the Debian packages of scripts/packages.txt"
"$root/scripts/setup.sh"
say "building Tarvo and the local backend into $build (the first build takes a while)"
"$root/scripts/build.sh" Tarvo tarvo-devbackend tarvo-tun-helper
# TUN mode's helper and its polkit policy, where this can be done without a prompt.
if [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; then
  "$root/scripts/install-tun-helper.sh" "$build" || say "TUN mode's helper was not installed"
fi

# The core, where the application looks for it first: beside the executable.
# A symbolic link keeps the shim's own folder (and its geoip.dat) findable.
mkdir -p "$build/src/xray-core/bin"
ln -sf "$root/tools/dev-core/xray" "$build/src/xray-core/bin/xray"

backend=
app=
stop_all() {
  [ -z "$app" ] || kill -TERM -- "-$app" 2>/dev/null || true
  [ -z "$backend" ] || kill "$backend" 2>/dev/null || true
  "$root/scripts/local-servers.sh" stop >/dev/null
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

say "starting the demo proxy servers and the demo page (scripts/local-servers.sh)"
"$root/scripts/local-servers.sh" start
page=$(sed -n 's/^local-servers: demo page \([^ ]*\).*/\1/p' "$build/local-servers/local-servers.log")

say "starting the local backend on https://127.0.0.1:8443 (its log, with the admin key: $build/devbackend.log)"
"$build/tools/devbackend/tarvo-devbackend" --data "$build/devbackend-data" --http-port 8080 --https-port 8443 \
  >"$build/devbackend.log" 2>&1 &
backend=$!
tries=0
until curl -sf -o /dev/null http://127.0.0.1:8080/wp-json/zelk-sub/v1/plans; do
  tries=$((tries + 1))
  if [ "$tries" -ge 300 ] || ! kill -0 "$backend" 2>/dev/null; then
    say "the local backend did not start:" >&2
    tail -n 5 "$build/devbackend.log" >&2
    exit 1
  fi
  sleep 0.1
done

if [ -z "$virtual" ]; then
  say "log in as demo / demo1234, pick a node and connect: the proxy then listens on"
  say "  127.0.0.1:20808 (SOCKS) and 127.0.0.1:20809 (HTTP). A page that loads only through it:"
  say "  curl -x http://127.0.0.1:20809 $page"
fi
# HTTPS as in production; the backend's own CA is trusted for this run only.
tarvo=(env TARVO_API_ORIGIN=https://127.0.0.1:8443 TARVO_API_CA="$build/devbackend-data/tls/ca.crt" "$build/src/Tarvo")
# The login token needs a Secret Service: without a desktop session (a
# console or SSH login, or the virtual display), a private session bus with a
# keyring of its own.
mkdir -p "$build/run-keyring"
with_keyring=(dbus-run-session -- sh -c '
  printf "tarvo-dev" | XDG_DATA_HOME="$1" gnome-keyring-daemon --unlock --components=secrets >/dev/null
  shift
  exec "$@"' keyring "$build/run-keyring")

# Tarvo and whatever it starts (the core, and the display's programs) as a
# process group of their own, so that Ctrl-C or a TERM here ends them all.
start_app() {
  set -m
  "$@" &
  app=$!
  set +m
  wait "$app"
}

if [ -n "$virtual" ]; then
  shots="$build/run-screenshots"
  rm -rf "$shots"
  say "Tarvo runs on a private Xvfb display with nobody to click; it is photographed every few seconds:"
  say "  $shots/latest.png, and screen-HHMMSS.png whenever the picture changed. Ctrl-C ends it."
  start_app "$root/tests/support/with-xvfb-tray.sh" "$root/scripts/with-screenshots.sh" "$shots" \
    "${with_keyring[@]}" "${tarvo[@]}"
elif [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  say "starting Tarvo; quit it from its tray icon or with Ctrl-C here"
  start_app "${tarvo[@]}"
else
  say "starting Tarvo; quit it from its tray icon or with Ctrl-C here"
  start_app "${with_keyring[@]}" "${tarvo[@]}"
fi
