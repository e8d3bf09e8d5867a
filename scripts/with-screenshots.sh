#!/bin/sh
# Runs a command on the X display $DISPLAY and, while it runs, saves a
# screenshot of the whole display every few seconds: FOLDER/latest.png, and
# FOLDER/screen-HHMMSS.png whenever the picture changed.
# Usage: with-screenshots.sh FOLDER COMMAND [ARGS...]
set -u
folder=$1
shift
mkdir -p "$folder"

shoot() {
  # Without time stamps, equal pictures are equal files.
  import -display "$DISPLAY" -window root -define png:exclude-chunks=date,time "$folder/.next.png" 2>/dev/null \
    || return 0
  if cmp -s "$folder/.next.png" "$folder/latest.png"; then
    rm -f "$folder/.next.png"
  else
    cp "$folder/.next.png" "$folder/screen-$(date +%H%M%S).png"
    mv "$folder/.next.png" "$folder/latest.png"
  fi
}

(while sleep 3; do shoot; done) &
shooter=$!
"$@"
status=$?
kill "$shooter" 2>/dev/null
wait "$shooter" 2>/dev/null
exit $status
