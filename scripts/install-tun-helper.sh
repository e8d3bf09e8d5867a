#!/bin/sh
# Installs TUN mode's helper where root alone can change it, and the polkit
# policy that names it, so that pkexec asks for the password with Tarvo's
# own message:
#   /usr/local/libexec/tarvo/tarvo-tun-helper
#   /usr/share/polkit-1/actions/org.tarvo.tun-helper.policy
#   scripts/install-tun-helper.sh [BUILD_DIR]      (needs root or sudo)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-${TARVO_BUILD_DIR:-$root/build}}"
helper="$build/tools/tun-helper/tarvo-tun-helper"
if [ ! -x "$helper" ]; then
  echo "install-tun-helper: $helper is missing; build the target tarvo-tun-helper first" >&2
  exit 1
fi
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
$sudo_cmd install -D -o root -g root -m 0755 "$helper" /usr/local/libexec/tarvo/tarvo-tun-helper
$sudo_cmd install -D -o root -g root -m 0644 "$root/assets/polkit/org.tarvo.tun-helper.policy" \
  /usr/share/polkit-1/actions/org.tarvo.tun-helper.policy
echo "install-tun-helper: installed the helper and its polkit policy"
