# Helpers for scripts that build from Debian's packages and source packages.
# Sourced by bash scripts (windows-toolchain.sh, windows-core.sh), which
# define log MESSAGE and fail MESSAGE (prints and exits) before using them.
# shellcheck shell=bash

sha256() { sha256sum "$1" | cut -d' ' -f1; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    fail "needs root (or sudo) for: $*"
  fi
}

# Prerequisites: "command-or-file package" pairs.
need() {
  local missing="" what package
  while [ $# -ge 2 ]; do
    what=$1 package=$2
    shift 2
    case "$what" in
      /*) [ -e "$what" ] || missing="$missing $package" ;;
      *) command -v "$what" >/dev/null 2>&1 || missing="$missing $package" ;;
    esac
  done
  [ -z "$missing" ] && return 0
  missing=$(printf '%s\n' $missing | sort -u | tr '\n' ' ')
  fail "missing Debian packages: ${missing% } (scripts/setup.sh installs them)"
}

# Debian source entries. The mirror is the one the machine already uses for
# bookworm; each entry lives in a sources file of its own.
debian_mirror() {
  local uri
  # Indexes apt has fetched, then the entries themselves (deb822 and one-line).
  uri=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null \
    | awk '$2 == "bookworm" { print $1; exit }')
  if [ -z "$uri" ]; then
    uri=$(for f in /etc/apt/sources.list.d/*.sources; do [ -f "$f" ] && cat "$f" && echo; done | awk '
      /^$/ { if (uris != "" && suites ~ /(^| )bookworm( |$)/) { split(uris, u, " "); print u[1]; exit }
             uris = ""; suites = ""; next }
      /^URIs:/ { uris = $0; sub(/^URIs: */, "", uris) }
      /^Suites:/ { suites = $0; sub(/^Suites: */, "", suites) }
      END { if (uris != "" && suites ~ /(^| )bookworm( |$)/) { split(uris, u, " "); print u[1] } }' | head -n1)
  fi
  if [ -z "$uri" ]; then
    uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
      | sed -n 's/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\) bookworm .*/\2/p' | head -n1)
  fi
  [ -n "$uri" ] || fail "no bookworm entry in apt's sources: found no mirror to take source packages from"
  echo "${uri%/}"
}

# ensure_deb_src SUITE PACKAGE=VERSION: makes sure apt can tell where that
# source package's files are, adding a deb-src entry for SUITE if needed.
ensure_deb_src() {
  local suite=$1 probe=$2 file=/etc/apt/sources.list.d/tarvo-$1-src.sources mirror content
  if apt-get source --print-uris "$probe" >/dev/null 2>&1; then
    return 0
  fi
  mirror=$(debian_mirror)
  content="# Debian $suite source packages for Tarvo's build scripts (sources only).
Types: deb-src
URIs: $mirror
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
  if [ ! -f "$file" ] || [ "$(cat "$file")" != "$content" ]; then
    log "adding deb-src entry for $suite ($mirror) as $file"
    printf '%s\n' "$content" | as_root tee "$file" >/dev/null
  fi
  log "apt-get update for $file"
  as_root apt-get update -q -o Dir::Etc::sourcelist="$file" -o Dir::Etc::sourceparts=- \
    -o APT::Get::List-Cleanup=0 >/dev/null \
    || fail "apt-get update failed for $file"
  apt-get source --print-uris "$probe" >/dev/null 2>&1 \
    || fail "apt finds no source package $probe after adding $file"
}

# fetch_source PACKAGE=VERSION DIR NAME SHA256 [NAME SHA256...]: downloads the
# named files of a source package into DIR and checks them. apt-get source
# comes first; files it did not bring (it stops at a .dsc that is not served)
# come from the same mirror through apt's own downloader.
fetch_source() {
  local probe=$1 dir=$2 name sum uri missing=""
  shift 2
  mkdir -p "$dir"
  local -a pairs=("$@")
  local i
  for ((i = 0; i < ${#pairs[@]}; i += 2)); do
    name=${pairs[i]} sum=${pairs[i + 1]}
    [ -f "$dir/$name" ] && [ "$(sha256 "$dir/$name")" = "$sum" ] || missing="$missing $name"
  done
  [ -z "$missing" ] && return 0
  log "downloading source $probe"
  (cd "$dir" && apt-get source -q --download-only -o APT::Sandbox::User=root "$probe" \
    >apt-get-source.log 2>&1) || true
  for ((i = 0; i < ${#pairs[@]}; i += 2)); do
    name=${pairs[i]} sum=${pairs[i + 1]}
    if [ -f "$dir/$name" ] && [ "$(sha256 "$dir/$name")" = "$sum" ]; then
      continue
    fi
    uri=$(apt-get source --print-uris "$probe" 2>/dev/null \
      | awk -v n="$name" '$2 == n { gsub("\047", "", $1); print $1 }')
    [ -n "$uri" ] || fail "apt does not list $name for $probe"
    log "  $name"
    rm -f "$dir/$name"
    /usr/lib/apt/apt-helper download-file "$uri" "$dir/$name" "SHA256:$sum" >/dev/null \
      || fail "could not download $uri"
  done
  for ((i = 0; i < ${#pairs[@]}; i += 2)); do
    [ "$(sha256 "$dir/${pairs[i]}")" = "${pairs[i + 1]}" ] \
      || fail "checksum mismatch for $dir/${pairs[i]}"
  done
}

# apply_quilt_series DIR: applies debian/patches/series like dpkg-source does.
apply_quilt_series() {
  local dir=$1 p
  [ -f "$dir/debian/patches/series" ] || return 0
  while read -r p _; do
    case "$p" in '' | '#'*) continue ;; esac
    patch -d "$dir" -p1 --forward --quiet <"$dir/debian/patches/$p" \
      || fail "patch $p does not apply in $dir"
  done <"$dir/debian/patches/series"
}

# debian_source_tree PACKAGE/SUITE DIR: apt-get source into DIR (dpkg-source
# unpacks it and applies Debian's patches) and prints the tree's path. Where
# the mirror serves the upstream tarball but not Debian's part (seen for
# qr-code-generator), the checked upstream tarball is unpacked alone.
debian_source_tree() {
  local spec=$1 dir=$2 pkg=${1%/*} tree orig sum
  tree=$(find "$dir" -maxdepth 1 -type d -name "$pkg-*" | head -n1)
  if [ -z "$tree" ]; then
    log "apt-get source $spec" >&2
    if ! (cd "$dir" && apt-get source -q -o APT::Sandbox::User=root "$spec" >"$pkg.log" 2>&1); then
      orig=$(apt-get source --print-uris "$spec" 2>/dev/null \
        | awk '$2 ~ /\.orig\.tar\./ { print $2 " " $4; exit }')
      sum=${orig#* SHA256:} orig=${orig%% *}
      if [ -n "$orig" ] && [ -f "$dir/$orig" ] && [ "$(sha256 "$dir/$orig")" = "$sum" ]; then
        log "  Debian's part of $pkg is not served: unpacking the upstream tarball $orig alone" >&2
        mkdir -p "$dir/$pkg-upstream"
        tar -xf "$dir/$orig" -C "$dir/$pkg-upstream" --strip-components=1
      else
        cat "$dir/$pkg.log" >&2
        fail "apt-get source $spec failed"
      fi
    fi
    tree=$(find "$dir" -maxdepth 1 -type d -name "$pkg-*" | head -n1)
  fi
  [ -n "$tree" ] || fail "no source tree of $pkg in $dir"
  echo "$tree"
}
