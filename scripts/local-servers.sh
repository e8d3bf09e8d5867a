#!/bin/bash
# Starts the proxy servers that the devbackend's demo nodes point at, so that
# a logged-in demo user really connects: Debian's v2ray (the vmess-over-ws
# and vless-over-tcp nodes), one ss-server per Shadowsocks node, and the demo
# page, on 127.0.0.1 with exactly the ports and credentials of the demo data.
#
#   scripts/local-servers.sh [--demo-file FILE] [--work DIR]          foreground; Ctrl-C stops them
#   scripts/local-servers.sh start [--demo-file FILE] [--work DIR]    background; writes a PID file
#   scripts/local-servers.sh stop [--work DIR]                        stops what "start" started
#
# The configurations are made by tarvo-devbackend --write-server-configs from
# the demo data (default: tools/devbackend/data/demo.json), so the servers and
# the share links the backend serves always agree. The proxy servers run in a
# mount namespace whose /etc/hosts maps the demo page's name (demo.tarvo.test)
# to 127.0.0.1; nothing else resolves that name, so the page loads only
# through them. DIR holds the configurations and logs (default:
# build/local-servers). Only the processes this script started are stopped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TARVO_BUILD_DIR:-$root/build}"
work="$build/local-servers"
backend="$build/tools/devbackend/tarvo-devbackend"

usage() {
  sed -n '8,10p' "$0" | sed 's/^# *//' >&2
  exit 2
}

command=run
case "${1:-}" in
  start|stop|run) command=$1; shift ;;
esac
demo_file="$root/tools/devbackend/data/demo.json"
while [ $# -gt 0 ]; do
  case "$1" in
    --demo-file) [ $# -ge 2 ] || usage; demo_file=$2; shift 2 ;;
    --work) [ $# -ge 2 ] || usage; work=$2; shift 2 ;;
    *) usage ;;
  esac
done
pid_file="$work/local-servers.pid"

running_pid() {
  [ -f "$pid_file" ] || return 1
  local pid
  pid=$(cat "$pid_file")
  [ "$pid" != "$$" ] || return 1
  # Only a supervisor of this script counts; a reused PID is left alone.
  if kill -0 "$pid" 2>/dev/null && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q "local-servers.sh"; then
    echo "$pid"
    return 0
  fi
  return 1
}

if [ "$command" = stop ]; then
  if pid=$(running_pid); then
    kill -TERM "$pid"
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    echo "local-servers: stopped"
  else
    echo "local-servers: not running"
  fi
  rm -f "$pid_file"
  exit 0
fi

if pid=$(running_pid); then
  echo "local-servers: already running (PID $pid); stop it with: $0 stop" >&2
  exit 1
fi

for program in v2ray ss-server; do
  command -v "$program" >/dev/null || { echo "local-servers: $program is missing (apt-get install v2ray shadowsocks-libev)" >&2; exit 1; }
done

if [ "$command" = start ]; then
  mkdir -p "$work"
  nohup "$0" run --demo-file "$demo_file" --work "$work" >"$work/local-servers.log" 2>&1 &
  echo $! >"$pid_file"
  # Wait (bounded) for the servers to come up or the supervisor to give up.
  for _ in $(seq 300); do
    grep -q "local-servers: ready" "$work/local-servers.log" 2>/dev/null && break
    kill -0 "$(cat "$pid_file")" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/local-servers.log"
  if ! grep -q "local-servers: ready" "$work/local-servers.log"; then
    # Given up or too slow: what it started so far stops with it.
    kill -TERM "$(cat "$pid_file")" 2>/dev/null || true
    rm -f "$pid_file"
    exit 1
  fi
  echo "local-servers: running in the background (PID $(cat "$pid_file")); stop with: $0 stop"
  exit 0
fi

# Foreground: make the configurations, start the servers, wait.
if [ ! -x "$backend" ]; then
  [ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build" --target tarvo-devbackend
fi
mkdir -p "$work"
chmod 700 "$work"
rm -f "$work/demo-page.log"
configs=$("$backend" --demo-file "$demo_file" --write-server-configs "$work")

children=()
stop_children() {
  trap - EXIT INT TERM
  for pid in "${children[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_children EXIT
trap 'exit 0' INT TERM

port_listening() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# The servers' own /etc/hosts: a mount namespace, made by root (unshare -m)
# or, for anyone else, inside a user namespace (unshare -rm).
namespace=()
for candidate in "unshare -m" "unshare -rm"; do
  if $candidate sh -c 'mount --bind "$0" /etc/hosts' "$work/hosts" 2>/dev/null; then
    read -ra namespace <<<"$candidate"
    break
  fi
done
if [ ${#namespace[@]} -eq 0 ]; then
  echo "local-servers: cannot make a mount namespace (unshare -m needs root, unshare -rm user namespaces):" \
    "the servers start without their own hosts file, so the demo page is not reachable through them;" \
    "the nodes still connect" >&2
fi

# Runs a server in the background with its output in LOG: server LOG PROGRAM [ARGS...]
server() {
  local log=$1
  shift
  if [ ${#namespace[@]} -gt 0 ]; then
    "${namespace[@]}" sh -c 'mount --bind "$0" /etc/hosts && exec "$@"' "$work/hosts" "$@" >"$log" 2>&1 &
  else
    "$@" >"$log" 2>&1 &
  fi
}

ports=()
while read -r file file_ports; do
  [ -n "$file" ] || continue
  for port in $file_ports; do
    if port_listening "$port"; then
      echo "local-servers: 127.0.0.1:$port is already in use" >&2
      exit 1
    fi
  done
  case "$file" in
    v2ray-*) server "$work/v2ray.log" v2ray -config "$work/$file" ;;
    ss-server-*) server "$work/${file%.json}.log" ss-server -c "$work/$file" ;;
    # Loopback is shared: the page needs no namespace.
    demo-page) "$backend" --demo-file "$demo_file" --serve-demo-page >"$work/demo-page.log" 2>&1 & ;;
    *) continue ;;
  esac
  children+=("$!")
  ports+=($file_ports)
  echo "local-servers: $file on 127.0.0.1 port(s) $file_ports (PID $!)"
done <<<"$configs"

for port in "${ports[@]}"; do
  for _ in $(seq 100); do port_listening "$port" && break; sleep 0.1; done
  if ! port_listening "$port"; then
    echo "local-servers: nothing listens on 127.0.0.1:$port; see the logs in $work" >&2
    exit 1
  fi
done
if [ -f "$work/demo-page.log" ]; then
  for _ in $(seq 50); do grep -q "\] ready" "$work/demo-page.log" && break; sleep 0.1; done
  page=$(sed -n 's/^\[devbackend\] demo page: \([^ ]*\).*/\1/p' "$work/demo-page.log")
  if [ ${#namespace[@]} -gt 0 ]; then
    echo "local-servers: demo page $page (reachable through the proxy only)"
  else
    echo "local-servers: demo page $page (not reachable: the servers have no hosts file of their own)"
  fi
fi
echo "local-servers: ready (logs in $work)"
wait -n "${children[@]}" || true
echo "local-servers: a server stopped; see the logs in $work" >&2
exit 1
