#!/bin/sh
# Set-up, build, then start the application.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build="${TARVO_BUILD_DIR:-$root/build}"
exec "$build/src/Tarvo" "$@"
