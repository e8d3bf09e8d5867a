#!/bin/bash
# Makes the release files (scripts/windows-release.sh) and tests them under
# Wine, in one throw-away prefix on a private Xvfb display:
#
#   scripts/windows-install-tests.sh [LINUX_BUILD_DIR]     (default: build)
#
# 0. The installer's first page is Chinese on a Chinese system and English on
#    an English one (screenshot LINUX_BUILD_DIR/screenshots/windows-setup-zh.png).
# 1. A running Tarvo (a stand-in holding its instance mutex): the setup
#    started by hand asks to quit it (screenshot windows-setup-running-zh.png);
#    a silent install with a short /WAIT ends with 3 and installs nothing,
#    with a longer one it installs once the mutex is gone.
# 2. What the install leaves: the files, the shortcuts, the uninstall entry
#    (read back with `reg query`), the version resource (read back by
#    tests/windows/version_probe.cpp) and the manifest of Tarvo.exe.
# 3. The installed Tarvo.exe draws its window (screenshot
#    LINUX_BUILD_DIR/screenshots/windows-installed.png) and keeps its store in
#    %APPDATA%\Tarvo.
# 4. Version N+1 (the same program, the installer made with another version)
#    installed over N with /RUN: the store is kept and Tarvo is started again.
# 5. The zip in a folder with blanks and Chinese characters: with "portable"
#    beside it Tarvo keeps its store in data\ and leaves %APPDATA% alone
#    (screenshot windows-portable.png).
# 6. The uninstaller: files, shortcuts and entry go; %APPDATA%\Tarvo stays
#    by default and goes with /DELETEDATA; the Run value and the proxy values
#    go only while they point at this Tarvo, foreign ones stay.
#
# Exits with 77 (skipped) where no prebuilt Windows Qt is at hand, like
# scripts/windows-program-tests.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux_build=$(realpath -m "${1:-$root/build}")
screenshots=$linux_build/screenshots

say() { echo "windows-install-tests: $*"; }
fail() {
  echo "windows-install-tests: error: $*" >&2
  exit 1
}

archive=$root/../shared/toolchains/qt6.4.2-mingw-w64-posix.tar.zst
cache=${TARVO_WINDOWS_TOOLCHAIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarvo/windows-toolchain}
if [ ! -f "$archive" ] && [ ! -d "$cache/qtbase" ] && [ ! -f "$linux_build/windows-toolchain/.tarvo-windows-toolchain" ]; then
  say "skipped: no prebuilt Windows Qt here (neither $archive nor $cache/qtbase); scripts/windows-toolchain.sh builds one from Debian's sources in about 41 minutes"
  exit 77
fi
# shellcheck source-path=SCRIPTDIR source=lib/wine-session.sh
. "$root/scripts/lib/wine-session.sh"
find_wine

# --- The release files ------------------------------------------------------------
"$root/scripts/windows-release.sh" --test-build "$linux_build"
release=$linux_build/windows-release
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$linux_build/windows-program/CMakeCache.txt")
setup=$release/Tarvo-$version-windows-x64-setup.exe
zip=$release/Tarvo-$version-windows-x64.zip
[ -f "$setup" ] && [ -f "$zip" ] || fail "the release command made no $setup or $zip"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-windows-install.XXXXXX")
IFS=. read -r major minor patch <<<"$version"
next_version=$major.$minor.$((patch + 1))
next_setup=$("$root/scripts/windows-installer.sh" "$release/stage/Tarvo-$version-windows-x64" "$next_version" "$scratch/next")
# Two small probes, plain Win32 (a second or two each to build).
probe_build() { x86_64-w64-mingw32-g++-posix -Wall -Wextra -Werror -O2 -static "$@"; }
probe_build -o "$scratch/hold_instance_mutex.exe" "$root/tests/windows/hold_instance_mutex.cpp"
probe_build -municode -o "$scratch/version_probe.exe" "$root/tests/windows/version_probe.cpp" -lversion

# --- Wine and a display -------------------------------------------------------------
# HOME too: Wine links the prefix's Desktop to $HOME.
export HOME=$scratch/home
mkdir -p "$HOME"
wine_prefix "$scratch" winemenubuilder.exe=d
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

private_display "$scratch"
boot_wine "$scratch"

user_folder=$WINEPREFIX/drive_c/users/$(id -un)
appdata=$user_folder/AppData/Roaming/Tarvo
start_menu_link=$user_folder/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs/Tarvo.lnk
desktop_link=$HOME/Tarvo.lnk
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvo'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
proxy_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'

status=0
check() {
  local what=$1
  shift
  if "$@"; then
    say "ok: $what"
  else
    say "FAILED: $what"
    status=1
  fi
}
# The data of value $2 under key $1, nothing when it is missing.
reg_value() {
  "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
reg_set() { "$wine" reg add "$1" /v "$2" /t "$3" /d "$4" /f >/dev/null 2>&1; }
reg_is() { [ "$(reg_value "$1" "$2")" = "$3" ]; }
reg_missing() { ! "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | grep -i "^ *$2 " >/dev/null; }
key_missing() { ! "$wine" reg query "$1" >/dev/null 2>&1; }
windows_path() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }

# The processes of this prefix running the program at the Windows path $1.
prefix_pids_of() {
  local proc pid
  for proc in /proc/[0-9]*; do
    pid=${proc#/proc/}
    tr '\0' '\n' 2>/dev/null <"$proc/environ" | grep -xF "WINEPREFIX=$WINEPREFIX" >/dev/null || continue
    tr '\0' ' ' 2>/dev/null <"$proc/cmdline" | grep -iF "$1" >/dev/null && echo "$pid"
  done
  return 0
}
window_shown() { xwininfo -root -tree 2>/dev/null | grep '"Tarvo"' >/dev/null; }
window_gone() { ! window_shown; }
# Ends every Tarvo.exe this prefix runs, and waits for its window to go.
end_tarvo() {
  local pid
  for pid in $(prefix_pids_of 'Tarvo.exe'); do
    kill "$pid" 2>/dev/null || true
  done
  wait_for 20 window_gone || say "a Tarvo window stayed after its end"
}
# Waits for Tarvo's window and saves a screenshot as $1.
screenshot_window() {
  wait_for 90 window_shown || return 1
  sleep 3
  mkdir -p "$screenshots"
  import -display "$DISPLAY" -window root "$screenshots/$1"
  say "screenshot: $screenshots/$1"
  [ "$(convert "$screenshots/$1" -format '%k' info:)" -ge 16 ]
}
# Waits until an uninstaller (which runs from a copy of itself) is done.
wait_uninstalled() { wait_for 90 key_missing "$uninstall_key"; wait_for 30 test ! -e "$1"; }

# --- 0. The installer's language -------------------------------------------------------
# Its first page by the system's language (Wine takes it from LANG); the
# Chinese one is saved as windows-setup-zh.png.
window_titled() { xwininfo -root -tree 2>/dev/null | grep -F "\"$1" >/dev/null; }
window_untitled() { ! window_titled "$1"; }
setup_page() {
  local language=$1 title=$2 shot=${3:-} pid result=0
  env LANG="$language" LC_ALL="$language" "$wine" "$setup" >/dev/null 2>&1 &
  pid=$!
  if wait_for 60 window_titled "$title"; then
    if [ -n "$shot" ]; then
      sleep 2
      mkdir -p "$screenshots"
      import -display "$DISPLAY" -window root "$screenshots/$shot"
      say "screenshot: $screenshots/$shot"
    fi
  else
    result=1
  fi
  kill "$pid" 2>/dev/null || true
  wait_for 20 window_untitled "$title" || true
  return "$result"
}
say "0. the installer's pages"
check "Chinese pages on a Chinese system (\"Tarvo 安装\")" setup_page zh_CN.UTF-8 "Tarvo 安装" windows-setup-zh.png
check "English pages on an English system (\"Tarvo Setup\")" setup_page en_US.UTF-8 "Tarvo Setup"

# --- 1. A running Tarvo is waited for --------------------------------------------
say "1. install while a Tarvo runs"
"$wine" "$scratch/hold_instance_mutex.exe" 40 >"$scratch/hold.log" 2>&1 &
pids+=("$!")
wait_for 60 grep -qs holding "$scratch/hold.log" || fail "the mutex stand-in did not start: $(cat "$scratch/hold.log")"
# Started by hand, the setup asks to quit Tarvo first (Retry / Cancel).
check "the setup asks to quit Tarvo first" setup_page zh_CN.UTF-8 "Tarvo 安装" windows-setup-running-zh.png
code=0
"$root/scripts/windows-install.sh" "$setup" /WAIT=1 >/dev/null 2>&1 || code=$?
check "a silent install with Tarvo running ends with 3 (got $code)" test "$code" -eq 3
check "and installs nothing" key_missing "$uninstall_key"
install=$("$root/scripts/windows-install.sh" "$setup" /WAIT=120) || fail "the silent install failed"
check "a silent install with a longer /WAIT goes on once Tarvo has quit" test -n "$install"

# --- 2. What the install leaves ------------------------------------------------------
say "2. the installed files, shortcuts and uninstall entry"
install_win=$(windows_path "$install")
check "installed into %LOCALAPPDATA%\\Programs\\Tarvo ($install_win)" \
  test "$install" = "$(realpath -m "$user_folder/AppData/Local/Programs/Tarvo")"
for file in Tarvo.exe Uninstall.exe Qt6Core.dll platforms/qwindows.dll sqldrivers/qsqlite.dll xray-core/bin/xray.exe; do
  check "installed: $file" test -f "$install/$file"
done
check "no portable marker in the installation" test ! -e "$install/portable"
check "Start-menu shortcut" test -f "$start_menu_link"
check "desktop shortcut" test -f "$desktop_link"
check "DisplayName" reg_is "$uninstall_key" DisplayName Tarvo
check "DisplayVersion" reg_is "$uninstall_key" DisplayVersion "$version"
check "Publisher" reg_is "$uninstall_key" Publisher Tarvo
check "DisplayIcon" reg_is "$uninstall_key" DisplayIcon "$install_win\\Tarvo.exe,0"
check "UninstallString" reg_is "$uninstall_key" UninstallString "\"$install_win\\Uninstall.exe\""
check "QuietUninstallString" reg_is "$uninstall_key" QuietUninstallString "\"$install_win\\Uninstall.exe\" /S"
size=$(reg_value "$uninstall_key" EstimatedSize)
check "EstimatedSize in KB ($size) is the folder's size" \
  test "$((size))" -ge "$(($(du -sk "$install" | cut -f1) * 9 / 10))"
# As Windows reads them (GetFileVersionInfo, FindResource).
"$wine" "$scratch/version_probe.exe" "$install_win\\Tarvo.exe" 2>&1 | tr -d '\r' >"$scratch/version.txt" || true
for entry in "Fixed=$version.0" "FileVersion=$version" "ProductVersion=$version" FileDescription=Tarvo \
  CompanyName=Tarvo "LegalCopyright=Copyright (C) 2026 Tarvo" VersionResourceId=1 Manifest=yes; do
  check "version resource: $entry" grep -qxF "$entry" "$scratch/version.txt"
done
for manifest in 'level="asInvoker"' PerMonitorV2 '<longPathAware' '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'; do
  check "manifest: $manifest" grep -qF "$manifest" "$install/Tarvo.exe"
done

# --- 3. The installed program ----------------------------------------------------------
say "3. the installed Tarvo.exe"
(cd "$install" && exec "$wine" Tarvo.exe >"$scratch/installed.log" 2>&1) &
pids+=("$!")
check "draws its window" screenshot_window windows-installed.png
check "keeps its store in %APPDATA%\\Tarvo" test -f "$appdata/settings.sqlite"
check "nothing of its data in the installation" test ! -e "$install/data"
end_tarvo

# --- 4. N+1 over N -------------------------------------------------------------------------
say "4. version $next_version over $version, with /RUN"
python3 -c 'import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.execute("create table kept_by_update (v)"); c.commit()' \
  "$appdata/settings.sqlite"
updated() { "$root/scripts/windows-install.sh" "$next_setup" /RUN >/dev/null; }
check "the update installs" updated
check "DisplayVersion is $next_version" reg_is "$uninstall_key" DisplayVersion "$next_version"
check "the update started Tarvo again" wait_for 90 window_shown
end_tarvo
check "the store was kept" python3 -c \
  'import sqlite3, sys; sqlite3.connect(sys.argv[1]).execute("select * from kept_by_update")' "$appdata/settings.sqlite"
check "the program is complete" test -f "$install/Tarvo.exe" -a -f "$install/platforms/qwindows.dll"

# --- 5. The portable zip ----------------------------------------------------------------------
say "5. the portable zip"
portable_parent="$WINEPREFIX/drive_c/Portable Apps/代理 工具"
mkdir -p "$portable_parent"
python3 -m zipfile -e "$zip" "$portable_parent"
portable=$portable_parent/Tarvo-$version-windows-x64
check "the zip holds Tarvo.exe and the portable marker" test -f "$portable/Tarvo.exe" -a -f "$portable/portable"
touch "$scratch/before-portable"
sleep 1
(cd "$portable" && exec "$wine" Tarvo.exe >"$scratch/portable.log" 2>&1) &
pids+=("$!")
check "the portable Tarvo.exe draws its window" screenshot_window windows-portable.png
check "keeps its store in data\\ beside it" test -f "$portable/data/settings.sqlite"
end_tarvo
check "and leaves %APPDATA%\\Tarvo alone" test -z "$(find "$appdata" -newer "$scratch/before-portable")"

# --- 6. The uninstaller --------------------------------------------------------------------
say "6. uninstall, keeping the data"
reg_set "$run_key" Tarvo REG_SZ "\"$install_win\\Tarvo.exe\""
reg_set "$proxy_key" ProxyEnable REG_DWORD 1
reg_set "$proxy_key" ProxyServer REG_SZ 127.0.0.1:20809
reg_set "$proxy_key" ProxyOverride REG_SZ "localhost;127.*"
reg_set "$proxy_key" AutoConfigURL REG_SZ "http://127.0.0.1:10810/proxy.pac?v=4"
"$wine" "$install/Uninstall.exe" /S >/dev/null 2>&1 || true
check "the uninstaller removes the entry and the folder" wait_uninstalled "$install"
check "and the Start-menu shortcut" test ! -e "$start_menu_link"
check "and the desktop shortcut" test ! -e "$desktop_link"
check "and the Run value that starts this install" reg_missing "$run_key" Tarvo
check "and Tarvo's proxy server" reg_missing "$proxy_key" ProxyServer
check "and its bypass list" reg_missing "$proxy_key" ProxyOverride
check "and turns the proxy off" reg_is "$proxy_key" ProxyEnable 0x0
check "and Tarvo's PAC address" reg_missing "$proxy_key" AutoConfigURL
check "keeps %APPDATA%\\Tarvo by default" test -f "$appdata/settings.sqlite"

say "6b. uninstall with the data, foreign values stay"
install=$("$root/scripts/windows-install.sh" "$setup" /NODESKTOP) || fail "the second install failed"
check "/NODESKTOP makes no desktop shortcut" test ! -e "$desktop_link"
reg_set "$run_key" Tarvo REG_SZ '"C:\Other Place\Tarvo.exe"'
reg_set "$proxy_key" ProxyEnable REG_DWORD 1
reg_set "$proxy_key" ProxyServer REG_SZ 10.1.2.3:3128
reg_set "$proxy_key" AutoConfigURL REG_SZ "http://127.0.0.1:8080/proxy.pac"
"$wine" "$install/Uninstall.exe" /S /DELETEDATA >/dev/null 2>&1 || true
check "the uninstaller removes the entry and the folder" wait_uninstalled "$install"
check "/DELETEDATA removes %APPDATA%\\Tarvo" wait_for 10 test ! -e "$appdata"
check "a Run value of another Tarvo stays" reg_is "$run_key" Tarvo '"C:\Other Place\Tarvo.exe"'
check "a foreign proxy server stays" reg_is "$proxy_key" ProxyServer 10.1.2.3:3128
check "and stays on" reg_is "$proxy_key" ProxyEnable 0x1
check "a foreign PAC address stays" reg_is "$proxy_key" AutoConfigURL "http://127.0.0.1:8080/proxy.pac"

if [ "$status" -eq 0 ]; then
  say "all passed"
else
  say "FAILED (see above)"
fi
exit "$status"
