#!/bin/sh
# Builds (when needed) and starts the local account backend, tools/devbackend.
# Extra arguments go to it, e.g. --premium-shape nodes or --auto-pay-after 10.
# TARVO_DEVBACKEND_DATA picks its data folder (default: build/devbackend-data).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TARVO_BUILD_DIR:-$root/build}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target tarvo-devbackend
data="${TARVO_DEVBACKEND_DATA:-$build/devbackend-data}"
echo "devbackend: point the application at it with, for example,"
echo "  TARVO_API_ORIGIN=http://127.0.0.1:8080 $build/src/Tarvo"
echo "devbackend: the local proxy servers of the demo nodes: $root/scripts/local-servers.sh"
exec "$build/tools/devbackend/tarvo-devbackend" --data "$data" "$@"
