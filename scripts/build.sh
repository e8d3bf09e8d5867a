#!/bin/sh
# Configures (once) and builds everything into build/.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TARVO_BUILD_DIR:-$root/build}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --parallel "$(nproc)"
