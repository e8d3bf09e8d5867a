#!/bin/bash
# Uses Tarvo.exe under Wine the way a person does, with the keyboard and the
# mouse on its window, and saves a screenshot of each step:
#
#   tests/windows/user_road.sh PROGRAM_DIR SCREENSHOT_DIR
#
# PROGRAM_DIR is the folder Tarvo.exe runs from (the deployed folder, or the
# one an installer made). Run by scripts/windows-program-tests.sh, which gives
# it a Wine prefix (WINEPREFIX, wineserver running), a private X display
# (DISPLAY) and the local servers:
#   TARVO_ROAD_ORIGIN  the local backend's HTTPS origin (https://127.0.0.1:PORT)
#   TARVO_ROAD_CA      the CA certificate that backend's certificate chains to
#   TARVO_TEST_PAGE    the demo page, whose name only the proxy servers know
#
# The road: the CA trusted as Windows trusts a root (the prefix's registry
# store HKCU\Software\Microsoft\SystemCertificates\Root, which crypt32 reads),
# never by the program; an English locale; log in over HTTPS; the node lists;
# connect in Global mode and in PAC mode, with the registry's proxy values, a
# page through both inbounds and the PAC script from the URL the registry
# names; the live speed during a download; a disconnect; Tarvo.exe killed
# while connected, its core ending with it, and the next start clearing the
# proxy values and connecting again. Every wait polls a condition with a bound.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 PROGRAM_DIR SCREENSHOT_DIR" >&2; exit 64; }
program_dir=$(realpath "$1")
shots=$2
: "${WINEPREFIX:?}" "${DISPLAY:?}" "${TARVO_ROAD_ORIGIN:?}" "${TARVO_ROAD_CA:?}" "${TARVO_TEST_PAGE:?}"
fail() {
  echo "user-road: error: $*" >&2
  exit 1
}
# shellcheck source-path=SCRIPTDIR source=../../scripts/lib/wine-session.sh
. "$(dirname "$0")/../../scripts/lib/wine-session.sh"
find_wine
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-user-road.XXXXXX")
appdata=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Tarvo
internet_settings='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
mkdir -p "$shots"

tarvo_pid=""
download_pid=""
file_server_pid=""
cleanup() {
  local pid
  for pid in "$download_pid" "$tarvo_pid" "$file_server_pid"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

say() { echo "user-road: $*"; }
failures=0
check() { # check WHAT COMMAND...: notes a failed check and goes on
  local what=$1
  shift
  if "$@"; then
    say "ok: $what"
  else
    say "FAILED: $what"
    failures=$((failures + 1))
  fi
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
closed() { ! listening "$1"; }

shot_number=0
screenshot() { # screenshot NAME: windows-NN-NAME.png of the whole display
  shot_number=$((shot_number + 1))
  local file
  file=$(printf '%s/windows-%02d-%s.png' "$shots" "$shot_number" "$1")
  import -display "$DISPLAY" -window root "$file"
  say "screenshot $(basename "$file")"
  last_shot=$file
}
# The screen differs from the picture $1 (a change after a click or a key).
screen_differs_from() {
  import -display "$DISPLAY" -window root "$work/now.png"
  [ "$(compare -metric AE "$1" "$work/now.png" null: 2>&1 || true)" != 0 ]
}
settle_screen() { # waits until two pictures 0.5 s apart are the same (at most $1 s)
  local limit=$(($1 * 2)) tries=0
  import -display "$DISPLAY" -window root "$work/settle-a.png"
  while [ "$tries" -lt "$limit" ]; do
    sleep 0.5
    import -display "$DISPLAY" -window root "$work/settle-b.png"
    [ "$(compare -metric AE "$work/settle-a.png" "$work/settle-b.png" null: 2>&1 || true)" = 0 ] && return 0
    mv "$work/settle-b.png" "$work/settle-a.png"
    tries=$((tries + 1))
  done
  return 1
}

# --- The window and where its controls are --------------------------------------
window_id() { xdotool search --onlyvisible --name '^Tarvo$' 2>/dev/null | head -n1; }
window_shown() { [ -n "$(window_id)" ]; }
# Sets win_x, win_y, win_w, win_h: the client area of Tarvo's window on the screen.
read_geometry() {
  local id
  id=$(window_id)
  eval "$(xwininfo -id "$id" | awk '
    /Absolute upper-left X/ {print "win_x=" $4}
    /Absolute upper-left Y/ {print "win_y=" $4}
    /Width:/ {print "win_w=" $2}
    /Height:/ {print "win_h=" $2}')"
}
# The home screen is a column at most 420 wide, centred, 20 in from its
# sides, laid out from the bottom up: 24 margin, the mode switch (46 high,
# PAC | Global | TUN), 12, the node selector (56), 12, the subscription
# banner (72). The power button is the big round one above the status.
column_left() { echo $((win_x + (win_w - (win_w < 420 ? win_w : 420)) / 2 + 20)); }
column_width() { echo $(((win_w < 420 ? win_w : 420) - 40)); }
click_at() {
  xdotool mousemove --sync "$1" "$2" click 1
}
click_mode() { # click_mode 0|1|2 (PAC, Global, TUN)
  read_geometry
  local w
  w=$(column_width)
  click_at $(($(column_left) + w * (2 * $1 + 1) / 6)) $((win_y + win_h - 24 - 23))
}
click_node_selector() {
  read_geometry
  click_at $((win_x + win_w / 2)) $((win_y + win_h - 24 - 46 - 12 - 28))
}
click_banner() {
  read_geometry
  click_at $((win_x + win_w / 2)) $((win_y + win_h - 24 - 46 - 12 - 56 - 12 - 36))
}
click_power() {
  read_geometry
  click_at $((win_x + win_w / 2)) "$(power_button_y)"
}
# The power button sits in the upper part of the column: found as the
# middle of the first run of non-white pixels down the centre line below
# the title bar (60 high).
power_button_y() {
  import -display "$DISPLAY" -window root -crop "1x$((win_h - 60 - 200))+$((win_x + win_w / 2))+$((win_y + 60))" \
    -depth 8 txt:- | awk -F'[ ,:]+' -v top=$((win_y + 60)) '
      NR > 1 && $0 !~ /#FFFFFF|#FEFEFE|#FDFDFD/ { if (!first) first = $2; last = $2; gap = 0; next }
      NR > 1 && first { gap++; if (gap > 6) { exit } }
      END { print top + int((first + last) / 2) }'
}
type_text() { xdotool type --delay 40 "$1"; }
key() { xdotool key "$@"; }

# --- Registry, proxy and files ----------------------------------------------------------
reg_value() { # reg_value NAME: the value's data, empty when the value is missing
  "$wine" reg query "$internet_settings" /v "$1" 2>/dev/null | tr -d '\r' |
    awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}
proxy_enabled() { [ "$(reg_value ProxyEnable)" = 0x1 ]; }
proxy_disabled() { local v; v=$(reg_value ProxyEnable); [ -z "$v" ] || [ "$v" = 0x0 ]; }
pac_url_set() { [ -n "$(reg_value AutoConfigURL)" ]; }
pac_url_gone() { [ -z "$(reg_value AutoConfigURL)" ]; }
show_registry() {
  local name
  for name in ProxyEnable ProxyServer AutoConfigURL; do
    say "  $name = $(reg_value "$name")"
  done
}
page_through() { # page_through PROXY: the demo page fetched through PROXY
  curl -sf --max-time 20 -x "$1" "$TARVO_TEST_PAGE" -o "$work/page.html" && [ -s "$work/page.html" ]
}
connected() { listening 20808 && listening 20809; }
disconnected() { closed 20808 && closed 20809; }

start_tarvo() {
  (cd "$program_dir" && exec env LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 TARVO_API_ORIGIN="$TARVO_ROAD_ORIGIN" \
    "$wine" Tarvo.exe >>"$work/tarvo.log" 2>&1) &
  tarvo_pid=$!
  wait_for 60 window_shown || { say "Tarvo.exe showed no window within 60 s: $(tail -n 20 "$work/tarvo.log")"; return 1; }
  settle_screen 20 || true
}
stop_tarvo() {
  [ -n "$tarvo_pid" ] || return 0
  kill "$tarvo_pid" 2>/dev/null || true
  wait_for 20 bash -c "! kill -0 $tarvo_pid 2>/dev/null" || kill -9 "$tarvo_pid" 2>/dev/null || true
  tarvo_pid=""
}

# --- 1. A new user on an English Windows, the test CA a trusted root ----------------------
say "the test CA into the prefix's root store"
thumbprint=$(openssl x509 -in "$TARVO_ROAD_CA" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
openssl x509 -in "$TARVO_ROAD_CA" -outform DER -out "$work/ca.der"
# A serialized certificate: property 32 (the certificate itself), encoding 1
# (X.509 ASN.1), its length, then its bytes; all numbers little-endian.
python3 - "$work/ca.der" "$thumbprint" >"$work/ca.reg" <<'PY'
import struct, sys
der = open(sys.argv[1], "rb").read()
blob = struct.pack("<III", 32, 1, len(der)) + der
print("REGEDIT4\n")
print("[HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\%s]" % sys.argv[2])
print('"Blob"=hex:' + ",".join("%02x" % b for b in blob))
PY
"$wine" regedit /S "Z:${work//\//\\}\\ca.reg" >/dev/null 2>&1
check "the CA is in HKCU's root store" bash -c \
  "'$wine' reg query 'HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$thumbprint' /v Blob >/dev/null 2>&1"
curl -sf --max-time 10 --cacert "$TARVO_ROAD_CA" -o /dev/null "$TARVO_ROAD_ORIGIN/wp-json/zelk-sub/v1/plans" ||
  { say "the backend does not answer on $TARVO_ROAD_ORIGIN"; exit 1; }

rm -rf "$appdata"
start_tarvo
screenshot start-english
locale_name=$(env LC_ALL=en_US.UTF-8 "$wine" reg query 'HKCU\Control Panel\International' /v LocaleName 2>/dev/null |
  tr -d '\r' | awk '$1 == "LocaleName" { print $3 }')
check "Windows' locale is English ($locale_name)" bash -c "[[ '$locale_name' == en-* ]]"

# --- 2. Log in over HTTPS ---------------------------------------------------------------------
before=$work/before-login.png
import -display "$DISPLAY" -window root "$before"
click_banner
wait_for 10 screen_differs_from "$before" || true
settle_screen 5 || true
# The login card is centred on the window; with no window manager on the
# display the keys go where the pointer is, so each field is clicked first.
read_geometry
click_at $((win_x + win_w / 2)) $((win_y + win_h / 2 - 48))
type_text demo
click_at $((win_x + win_w / 2 - 40)) $((win_y + win_h / 2 + 32))
type_text demo1234
screenshot login-dialog
key Return
logged_in() { [ -s "$appdata/protected/auth.jwt.bin" ]; }
check "logged in over HTTPS (the token kept by DPAPI)" wait_for 60 logged_in
# The premium nodes parsed after the login (debug.log names how many).
premium_listed() { grep -aEq '付费节点\(.*解析结果: [1-9]' "$appdata/debug.log" 2>/dev/null; }
check "the premium list arrived" wait_for 60 premium_listed
settle_screen 10 || true
screenshot logged-in

# --- 3. The free and premium lists ---------------------------------------------------------
click_node_selector
settle_screen 10 || true
screenshot node-lists
# The road goes on with the node the list holds chosen (the free one).
key Escape
settle_screen 5 || true

# --- 4. Global mode ---------------------------------------------------------------------------
click_mode 1
settle_screen 5 || true
click_power
check "connected in Global mode (20808 and 20809 listen)" wait_for 60 connected
check "Global: ProxyEnable is 1" wait_for 20 proxy_enabled
check "Global: ProxyServer names the HTTP inbound" bash -c "[[ '$(reg_value ProxyServer)' == *127.0.0.1:20809* ]]"
show_registry
check "the demo page through the SOCKS inbound 127.0.0.1:20808" page_through socks5h://127.0.0.1:20808
check "the demo page through the HTTP inbound 127.0.0.1:20809" page_through http://127.0.0.1:20809
settle_screen 10 || true
screenshot connected-global

# --- 5. The live speed during a download through the Windows core -----------------------------
# A file served on 127.0.0.1 and asked for under the demo page's name, which
# only the proxy servers resolve: the bytes go through the proxy outbound.
# The server paces itself (32 KiB every 80 ms, about 400 KB/s): a reader's
# limit would let the core's buffers fill at full speed and then stall, and
# the reading would show 0 B/s with the download still running.
file_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 - "$file_port" >/dev/null 2>&1 <<'PY' &
import http.server, sys, time
class Paced(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        chunk, count = b"\0" * 32768, 2048
        self.send_response(200)
        self.send_header("Content-Length", str(len(chunk) * count))
        self.end_headers()
        try:
            for _ in range(count):
                self.wfile.write(chunk)
                time.sleep(0.08)
        except OSError:
            pass
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Paced).serve_forever()
PY
file_server_pid=$!
wait_for 20 listening "$file_port"
page_host=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.urlsplit(sys.argv[1]).hostname)' "$TARVO_TEST_PAGE")
curl -s --max-time 60 -x socks5h://127.0.0.1:20808 -o "$work/download.bin" \
  "http://$page_host:$file_port/big.bin" &
download_pid=$!
downloading() { [ "$(stat -c %s "$work/download.bin" 2>/dev/null || echo 0)" -gt $((1024 * 1024)) ]; }
check "a download runs through the Windows core" wait_for 30 downloading
# Two readings of a second each have reached the screen by then.
import -display "$DISPLAY" -window root "$work/speed-a.png"
sleep 2.5
screenshot live-speed
check "the speed line changes while the download runs" screen_differs_from "$work/speed-a.png"
kill "$download_pid" 2>/dev/null || true
wait "$download_pid" 2>/dev/null || true
download_pid=""

# --- 6. PAC mode --------------------------------------------------------------------------------
click_mode 0
check "PAC: AutoConfigURL is set" wait_for 60 pac_url_set
check "PAC: ProxyEnable is 0" wait_for 20 proxy_disabled
show_registry
pac_url=$(reg_value AutoConfigURL)
check "the PAC script from the URL the registry names" bash -c \
  "curl -sf --noproxy '*' --max-time 10 '$pac_url' | grep -q FindProxyForURL"
check "PAC: the demo page through 127.0.0.1:20809" wait_for 30 page_through http://127.0.0.1:20809
settle_screen 10 || true
screenshot connected-pac

# --- 7. Disconnect ------------------------------------------------------------------------------
click_power
check "disconnected (both inbounds closed)" wait_for 30 disconnected
check "after disconnect: no AutoConfigURL" wait_for 20 pac_url_gone
check "after disconnect: ProxyEnable is 0" proxy_disabled
show_registry
settle_screen 10 || true
screenshot disconnected

# --- 8. Ended hard while connected ----------------------------------------------------------
click_power
check "connected again before the kill" wait_for 60 connected
wait_for 20 pac_url_set || true
kill -9 "$tarvo_pid"
wait "$tarvo_pid" 2>/dev/null || true
tarvo_pid=""
check "the core ends with Tarvo.exe (both inbounds closed)" wait_for 30 disconnected
say "left behind by the kill:"
show_registry
screenshot killed
start_tarvo
check "the next start clears the proxy values" wait_for 30 pac_url_gone
check "the next start leaves ProxyEnable 0" proxy_disabled
show_registry
screenshot restarted
click_power
check "it connects again after the kill" wait_for 60 connected
settle_screen 10 || true
screenshot reconnected
click_power
wait_for 30 disconnected || true
stop_tarvo

if [ "$failures" -eq 0 ]; then
  say "all passed"
else
  say "$failures check(s) failed; Tarvo's output: $(tail -n 20 "$work/tarvo.log")"
  exit 1
fi
