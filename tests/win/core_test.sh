#!/bin/bash
# The Windows core (scripts/windows-core.sh: xray.exe and v2ray.exe) under
# Wine, in a fresh, throw-away prefix, doing what Tarvo needs of it:
#  - "xray.exe version" reports V2Ray;
#  - "xray.exe run -c CONFIG" opens a SOCKS and an HTTP inbound on 127.0.0.1
#    that relay a real HTTP request to a server on 127.0.0.1 (the app folder
#    and the config's path have blanks in them, as under Program Files);
#  - a config V2Ray cannot load ends xray.exe with V2Ray's exit code (23),
#    and command lines the shim does not understand with its own (64);
#  - xray.exe killed with TerminateProcess takes v2ray.exe with it
#    (tests/win/core_probe/terminate_core.cpp).
# Usage: tests/win/core_test.sh [CORE_DIR]
# Without CORE_DIR the core is made first (scripts/windows-core.sh into
# build/windows-core: about a second once it is in the machine's cache).
# Every wait is bounded; the whole run takes about 30 s.
set -euo pipefail
shopt -s inherit_errexit
root=$(cd "$(dirname "$0")/../.." && pwd)

fail() {
  echo "core_test: $*" >&2
  exit 1
}

if [ $# -ge 1 ]; then
  core=$(realpath "$1")
else
  "$root/scripts/windows-core.sh" >&2
  core=$root/build/windows-core
fi
[ -f "$core/xray.exe" ] && [ -f "$core/v2ray.exe" ] || fail "no xray.exe and v2ray.exe in $core"
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 \
  || fail "x86_64-w64-mingw32-g++-posix not found (package g++-mingw-w64-x86-64-posix)"
for tool in python3 curl timeout; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool not found"
done
# Debian puts no wine64 on the PATH; the wine wrapper works too.
if [ -x /usr/lib/wine/wine64 ]; then
  wine=/usr/lib/wine/wine64
else
  wine=$(command -v wine64 || command -v wine) || fail "Wine not found (packages wine, wine64)"
fi
if [ -x /usr/lib/wine/wineserver ]; then
  wineserver=/usr/lib/wine/wineserver
else
  wineserver=$(command -v wineserver) || fail "wineserver not found (package wine64)"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-core-test.XXXXXX")
export WINEPREFIX="$scratch/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir "$WINEPREFIX"
started_pids=()
cleanup() {
  local pid
  for pid in "${started_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  "$wineserver" -k 2>/dev/null || true
  timeout 30 "$wineserver" -w 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

passed=0 failed=0
pass() {
  echo "PASS: $*"
  passed=$((passed + 1))
}
failure() {
  echo "FAIL: $*"
  failed=$((failed + 1))
}

# Windows' name of a path here: Wine's default prefix maps / to Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port_accepts() { timeout 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1" 2>/dev/null; }
# wait_for_port PORT SECONDS [PID]: until PORT accepts; gives up early when PID ends.
wait_for_port() {
  local port=$1 tries=$(($2 * 10)) pid=${3:-}
  while [ "$tries" -gt 0 ]; do
    port_accepts "$port" && return 0
    [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && return 1
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}
# wine_run SECONDS PROGRAM ARGS...: a Windows program, bounded in time.
wine_run() {
  local limit=$1
  shift
  timeout -k 5 "$limit" "$wine" "$@"
}

# write_config FILE SOCKS_PORT HTTP_PORT: both inbounds, a direct outbound.
write_config() {
  cat >"$1" <<EOF
{
  "log": {"loglevel": "warning"},
  "inbounds": [
    {"tag": "socks", "listen": "127.0.0.1", "port": $2, "protocol": "socks",
     "settings": {"auth": "noauth", "udp": false}},
    {"tag": "http", "listen": "127.0.0.1", "port": $3, "protocol": "http"}
  ],
  "outbounds": [{"protocol": "freedom"}]
}
EOF
}

# The app folder as Tarvo lays it out, with blanks in its path.
bin="$scratch/Tarvo App/xray-core/bin"
mkdir -p "$bin" "$scratch/Core Config" "$scratch/www"
cp "$core/xray.exe" "$core/v2ray.exe" "$bin/"

echo "core_test: building the probe and starting Wine"
x86_64-w64-mingw32-g++-posix -std=c++20 -static -O2 -municode -I"$root/src" \
  -o "$scratch/terminate_core.exe" "$root/tests/win/core_probe/terminate_core.cpp" \
  "$root/src/platform/win/process_win.cpp" -lws2_32 \
  || fail "building terminate_core.exe failed"
# One server for the whole run; should this script be killed outright, it
# still ends 30 s after its last program.
"$wineserver" -p30
wine_run 180 wineboot --init >"$scratch/wineboot.log" 2>&1 \
  || { cat "$scratch/wineboot.log" >&2; fail "wineboot --init failed"; }

# --- version -------------------------------------------------------------
if version=$(wine_run 30 "$bin/xray.exe" version 2>&1) && [[ "$version" == *"V2Ray 4.34"* ]]; then
  pass "xray.exe version reports ${version%%$'\n'*}"
else
  failure "xray.exe version: $version"
fi

# --- a real request through both inbounds ---------------------------------
token=$(python3 -c 'import secrets; print(secrets.token_hex(16))')
printf '%s' "$token" >"$scratch/www/token.txt"
http_port=$(free_port)
python3 -m http.server "$http_port" --bind 127.0.0.1 --directory "$scratch/www" \
  >"$scratch/http.log" 2>&1 &
started_pids+=($!)
wait_for_port "$http_port" 10 || fail "the HTTP server on 127.0.0.1:$http_port did not come up"

socks_port=$(free_port)
proxy_port=$(free_port)
config="$scratch/Core Config/config.json"
write_config "$config" "$socks_port" "$proxy_port"
"$wine" "$bin/xray.exe" run -c "$(windows_path "$config")" >"$scratch/core.log" 2>&1 &
core_pid=$!
started_pids+=("$core_pid")
if wait_for_port "$socks_port" 30 "$core_pid" && wait_for_port "$proxy_port" 5 "$core_pid"; then
  url=http://127.0.0.1:$http_port/token.txt
  body=$(curl -s --max-time 10 --socks5-hostname "127.0.0.1:$socks_port" "$url" || true)
  [ "$body" = "$token" ] && pass "a request through the SOCKS inbound reaches the server" \
    || failure "through the SOCKS inbound came '$body'"
  body=$(curl -s --max-time 10 --proxy "http://127.0.0.1:$proxy_port" "$url" || true)
  [ "$body" = "$token" ] && pass "a request through the HTTP inbound reaches the server" \
    || failure "through the HTTP inbound came '$body'"
  grep -q "V2Ray 4.34.0 started" "$scratch/core.log" \
    && pass "the core's log reaches xray.exe's standard output" \
    || failure "no start line in the core's log: $(cat "$scratch/core.log")"
else
  failure "the inbounds did not come up; core log: $(cat "$scratch/core.log")"
fi
kill "$core_pid" 2>/dev/null || true
wait "$core_pid" 2>/dev/null || true

# --- exit codes ------------------------------------------------------------
cat >"$scratch/Core Config/unknown.json" <<EOF
{"inbounds": [{"listen": "127.0.0.1", "port": $socks_port, "protocol": "no-such-protocol"}],
 "outbounds": [{"protocol": "freedom"}]}
EOF
unknown=$(windows_path "$scratch/Core Config/unknown.json")
good=$(windows_path "$config")
# expected exit code | arguments (one per line)
exit_cases=(
  "23|run
-c
$unknown"
  "23|-config
$unknown"
  "23|run
--config=$unknown"
  "0|run
-test
-c
$good"
  "64|run
-c"
  "64|serve
$good"
  "64|run
-x
$good"
)
for case in "${exit_cases[@]}"; do
  expected=${case%%|*}
  mapfile -t arguments <<<"${case#*|}"
  code=0
  wine_run 30 "$bin/xray.exe" "${arguments[@]}" >"$scratch/exit.log" 2>&1 || code=$?
  shown="xray.exe ${arguments[*]}"
  if [ "$code" = "$expected" ]; then
    pass "$shown ends with $expected"
  else
    failure "$shown ends with $code, not $expected: $(tail -n 3 "$scratch/exit.log")"
  fi
done

# --- killing xray.exe ends v2ray.exe ---------------------------------------
kill_port=$(free_port)
write_config "$scratch/Core Config/kill.json" "$kill_port" "$(free_port)"
if wine_run 60 "$scratch/terminate_core.exe" "$(windows_path "$bin/xray.exe")" \
  "$(windows_path "$scratch/Core Config/kill.json")" "$kill_port" >"$scratch/kill.log" 2>&1; then
  if port_accepts "$kill_port"; then
    failure "127.0.0.1:$kill_port still accepts after xray.exe was terminated"
  else
    pass "TerminateProcess on xray.exe ends v2ray.exe and closes its inbound"
  fi
else
  failure "$(cat "$scratch/kill.log")"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
