#!/bin/sh
# Configures (once) and builds into build/: the targets named, or everything.
#   scripts/build.sh [TARGET...]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TARVO_BUILD_DIR:-$root/build}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
if [ $# -gt 0 ]; then
  cmake --build "$build" --parallel "$(nproc)" --target "$@"
else
  cmake --build "$build" --parallel "$(nproc)"
fi
