# What every script that runs Windows programs here sets up: Debian's 64-bit
# Wine, a throw-away prefix, a private X display and a bounded wait.
# Sourced by bash scripts, which define fail MESSAGE (prints and exits) first.
# shellcheck shell=bash

# Polls `$@` every 0.2 s for at most $1 seconds.
wait_for() {
  local limit=$(($1 * 5)) tries=0
  shift
  until "$@"; do
    tries=$((tries + 1))
    [ "$tries" -lt "$limit" ] || return 1
    sleep 0.2
  done
}

# Sets wine and wineserver. Debian puts no wine64 on the PATH; the wine
# wrapper works too.
find_wine() {
  if [ -x /usr/lib/wine/wine64 ]; then
    wine=/usr/lib/wine/wine64
  elif command -v wine64 >/dev/null 2>&1; then
    wine=$(command -v wine64)
  elif command -v wine >/dev/null 2>&1; then
    wine=$(command -v wine)
  else
    fail "Wine not found (packages wine, wine64)"
  fi
  if [ -x /usr/lib/wine/wineserver ]; then
    wineserver=/usr/lib/wine/wineserver
  elif command -v wineserver >/dev/null 2>&1; then
    wineserver=$(command -v wineserver)
  else
    fail "wineserver not found (package wine64)"
  fi
}

# wine_prefix SCRATCH [MORE_DLL_OVERRIDES]: a prefix of its own for every run
# (SCRATCH/prefix), so that nothing from an earlier run or from the
# developer's own ~/.wine can make a test pass.
wine_prefix() {
  export WINEPREFIX="$1/prefix" WINEARCH=win64 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=${2:+,$2}"
  mkdir -p "$WINEPREFIX"
}

# private_display SCRATCH: an Xvfb display of its own, exported as DISPLAY;
# the server's PID is added to the caller's `pids` array for its clean-up.
private_display() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$1/display" >"$1/xvfb.log" 2>&1 &
  pids+=("$!")
  wait_for 20 test -s "$1/display" || fail "Xvfb did not start: $(cat "$1/xvfb.log")"
  DISPLAY=":$(head -n1 "$1/display")"
  export DISPLAY
  unset WAYLAND_DISPLAY
}

# boot_wine SCRATCH: one server for the whole run, which serves the set-up
# and every program without starting Wine's services again (should the
# script be killed outright, it still ends 30 s after its last program), and
# the prefix made. Waited for in the background so that a signal is taken at
# once.
boot_wine() {
  "$wineserver" -p30
  "$wine" wineboot --init >"$1/wineboot.log" 2>&1 &
  wait $! || { cat "$1/wineboot.log" >&2; fail "wineboot --init failed"; }
}
