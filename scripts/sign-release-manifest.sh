#!/bin/sh
# Signs a release manifest for Tarvo's updater, or makes the release key pair.
#   scripts/sign-release-manifest.sh new-key PRIVATE_KEY.pem
#       makes an ECDSA P-256 key pair: the private key (mode 600) stays with
#       whoever makes releases; the public key goes to
#       assets/update/release-public-key.pem
#   scripts/sign-release-manifest.sh sign PRIVATE_KEY.pem MANIFEST.json
#       writes MANIFEST.json.sig (DER signature of the file's exact bytes),
#       then checks it against assets/update/release-public-key.pem
# Publish release.json and release.json.sig side by side; any change to the
# manifest after signing needs a new signature.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
public_key="$root/assets/update/release-public-key.pem"

usage() {
  sed -n '2,11p' "$0" >&2
  exit 2
}

[ $# -ge 2 ] || usage
case "$1" in
new-key)
  [ $# -eq 2 ] || usage
  [ ! -e "$2" ] || { echo "sign-release-manifest: $2 exists; not overwritten" >&2; exit 1; }
  (umask 077 && openssl ecparam -name prime256v1 -genkey -noout -out "$2")
  openssl pkey -in "$2" -pubout -out "$public_key"
  echo "private key: $2 (keep it off the repository)"
  echo "public key:  $public_key (commit it; builds embed it)"
  ;;
sign)
  [ $# -eq 3 ] || usage
  openssl dgst -sha256 -sign "$2" -out "$3.sig" "$3"
  openssl dgst -sha256 -verify "$public_key" -signature "$3.sig" "$3"
  ;;
*)
  usage
  ;;
esac
