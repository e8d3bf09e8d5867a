#!/bin/sh
# Runs a program (a test, or Tarvo for scripts/run.sh --virtual-display) on a
# private Xvfb display with trayer as the system tray host (without one, Qt
# reports no system tray), then ends both.
# Usage: with-xvfb-tray.sh COMMAND [ARGS...]
set -u
display=
for n in $(seq 90 189); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
    display=$n
    break
  fi
done
if [ -z "$display" ]; then
  echo "with-xvfb-tray: no free display" >&2
  exit 1
fi

Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
tray=
cleanup() {
  [ -n "$tray" ] && kill "$tray" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT INT TERM

# Bounded wait for the display's socket.
tries=0
while [ ! -e "/tmp/.X11-unix/X$display" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$xvfb" 2>/dev/null; then
    echo "with-xvfb-tray: Xvfb did not start" >&2
    exit 1
  fi
  sleep 0.1
done

export DISPLAY=":$display"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
trayer --edge bottom --align right --widthtype pixel --width 160 --height 32 --transparent false >/dev/null 2>&1 &
tray=$!

QT_QPA_PLATFORM=xcb "$@"
status=$?
exit $status
