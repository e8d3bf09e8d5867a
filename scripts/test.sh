#!/bin/sh
# Set-up, build, then every test.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build="${TARVO_BUILD_DIR:-$root/build}"
ctest --test-dir "$build" --output-on-failure --timeout 600 "$@"
