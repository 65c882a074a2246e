#!/usr/bin/env bash
# Runs the Windows installer (windows/installer/brenmoor.nsi) under Wine on the X display in
# $DISPLAY and checks what a user and a managed machine rely on:
#   - a silent install (/S) puts brenmoor.exe and brenmoor-cli.exe into
#     %LOCALAPPDATA%\Programs\Brenmoor, a Start-menu shortcut "Brenmoor" and the uninstall entry
#     under the current user's key (HKCU) with the version, the size and the uninstall commands;
#   - the installed brenmoor.exe, started in its folder as the shortcut starts it, opens its
#     window and writes client.ini there;
#   - a silent upgrade (UPGRADE_INSTALLER, a later version of the same programs) keeps client.ini
#     and a file in the playtest folder and registers the new version;
#   - a silent uninstall removes the programs, the shortcut and the entry, and keeps the user's
#     client.ini and playtest files.
#   check-installer.sh INSTALLER UPGRADE_INSTALLER UPGRADE_VERSION OUT
set -euo pipefail
installer=$1
upgrade=$2
upgrade_version=$3
out=$4

# shellcheck source=windows/wine-client.sh
source "$(dirname "$0")/wine-client.sh"

key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brenmoor'
# A value of the uninstall entry, or nothing.
entry() {
  wine reg query "$key" /v "$1" 2>/dev/null </dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
# A Windows folder of the prefix's user as a Unix path.
unix_folder() {
  winepath -u "$(wine cmd.exe /c echo "%$1%" </dev/null 2>/dev/null | tr -d '\r')" 2>/dev/null
}

local_app_data=$(unix_folder LOCALAPPDATA)
app_data=$(unix_folder APPDATA)
install_dir=${local_app_data%/}/Programs/Brenmoor
shortcut="${app_data%/}/Microsoft/Windows/Start Menu/Programs/Brenmoor.lnk"
[ -n "$local_app_data" ] && [ -n "$app_data" ] || fail "the prefix's user folders could not be found"

# A prefix kept from an earlier run starts without the earlier installation.
rm -rf "$install_dir" "$shortcut"
wine reg delete "$key" /f </dev/null >/dev/null 2>&1 || true

wine "$installer" /S </dev/null >"$out/install.log" 2>&1 || fail "the silent install ended with status $?"
[ -f "$install_dir/brenmoor.exe" ] && [ -f "$install_dir/brenmoor-cli.exe" ] && [ -f "$install_dir/uninstall.exe" ] ||
  { ls -la "$install_dir" >&2 || true; fail "the programs are not in $install_dir"; }
[ -f "$shortcut" ] || fail "no Start-menu shortcut at $shortcut"
[ -n "$(entry DisplayVersion)" ] && [ "$(entry DisplayName)" = Brenmoor ] || fail "no uninstall entry under $key"
grep -q 'uninstall.exe" /S$' <<<"$(entry QuietUninstallString)" || fail "the entry has no quiet uninstall command"
size=$(entry EstimatedSize)
[ $((size)) -gt 1000 ] || fail "the entry's size is '$size' KiB"
installed_version=$(entry DisplayVersion)
echo "installer: installed silently into $install_dir, Start-menu shortcut, uninstall entry (version $installed_version, $((size)) KiB)" >&2

start_client "$install_dir/brenmoor.exe" "$install_dir" "$out/installed"
wait_for_window "$out/installed-window.txt"
for _ in $(seq 100); do [ -f "$install_dir/client.ini" ] && break; sleep 0.1; done
stop_client
trap - EXIT
[ -f "$install_dir/client.ini" ] || fail "the installed client wrote no client.ini in its folder"
echo "installer: the installed brenmoor.exe opened its window and wrote client.ini beside itself" >&2

# The user's files: settings of their own and a save in the playtest folder.
printf '[client]\r\nusername=kept\r\n' >"$install_dir/client.ini"
mkdir -p "$install_dir/playtests/alpha/Saved"
printf 'a save\n' >"$install_dir/playtests/alpha/Saved/slot.sav"

wine "$upgrade" /S </dev/null >"$out/upgrade.log" 2>&1 || fail "the silent upgrade ended with status $?"
[ "$(entry DisplayVersion)" = "$upgrade_version" ] || fail "the upgrade registered '$(entry DisplayVersion)', not $upgrade_version"
grep -q '^username=kept' "$install_dir/client.ini" || fail "the upgrade changed client.ini"
grep -qx 'a save' "$install_dir/playtests/alpha/Saved/slot.sav" || fail "the upgrade lost a playtest file"
echo "installer: the upgrade to $upgrade_version kept client.ini and the playtest files" >&2

# The uninstaller runs on from a copy of itself and returns at once: wait for its work.
wine "$install_dir/uninstall.exe" /S </dev/null >"$out/uninstall.log" 2>&1 || fail "the silent uninstall ended with status $?"
for _ in $(seq 600); do
  [ ! -e "$install_dir/uninstall.exe" ] && [ -z "$(entry DisplayName)" ] && break
  sleep 0.1
done
[ ! -e "$install_dir/brenmoor.exe" ] && [ ! -e "$install_dir/brenmoor-cli.exe" ] && [ ! -e "$install_dir/uninstall.exe" ] ||
  { ls -la "$install_dir" >&2; fail "the uninstall left programs behind"; }
[ ! -e "$shortcut" ] || fail "the uninstall left the Start-menu shortcut"
[ -z "$(entry DisplayName)" ] || fail "the uninstall left its entry"
grep -q '^username=kept' "$install_dir/client.ini" && grep -qx 'a save' "$install_dir/playtests/alpha/Saved/slot.sav" ||
  fail "the uninstall removed the user's files"
echo "installer: the silent uninstall removed the programs, the shortcut and the entry, and kept the user's files" >&2
