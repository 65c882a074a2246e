#!/usr/bin/env bash
# Runs brenmoor.exe under Wine on the X display in $DISPLAY (scripts/test-windows.sh starts it on a
# private Xvfb display) and checks its start-up:
#   - first start in an empty folder (named with a space and "Ü"): client.ini is written with
#     the defaults and the window "Brenmoor" opens with a 960 x 640 client area; a screenshot of
#     the window is saved as OUT/brenmoor-wine.png; the embedded icon decodes and nothing but
#     client.ini is written to the folder;
#   - a client.ini that is not INI: status 1 and "failed to load client.ini: ..." on standard
#     error, before any window.
#   check-window.sh BRENMOOR_EXE OUT
set -euo pipefail
exe=$1
out=$2

# shellcheck source=windows/wine-client.sh
source "$(dirname "$0")/wine-client.sh"

# The desktop at 100 %, whatever an earlier run of check-high-dpi.sh left in the prefix.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f </dev/null >/dev/null 2>&1 ||
  fail "LogPixels could not be set"

folder="$out/first start Ü"
mkdir -p "$folder"
start_client "$exe" "$folder" "$out/first-start"
info=$out/window.txt
wait_for_window "$info"

expected=$(printf '[client]\r\nsession_token=\r\nusername=\r\nmaximize=true\r\nborderless=false\r\nwidth=1920\r\nheight=1080\r\nserver_url=\r\nsynced_playtest=\r\nauto_sync=false\r\ndownload_limit=0\r\nsynced_slug=\r\nsynced_timestamp=0\r\nplaytest_folder=\r\n_')
actual=$(cat "$folder/client.ini"; printf _)
[ "$actual" = "$expected" ] || { od -c "$folder/client.ini" >&2; fail "client.ini does not hold the nine default lines"; }

width=$(sed -n 's/^ *Width: //p' "$info")
height=$(sed -n 's/^ *Height: //p' "$info")
[ "$width" = 960 ] && [ "$height" = 640 ] || { cat "$info" >&2; fail "the window is ${width}x$height, not 960x640"; }

# The first drawing, once it has settled.
save_settled_window "$info" "$out/brenmoor-wine.png"
stop_client
trap - EXIT
if grep -q icon "$out/first-start.err"; then
  cat "$out/first-start.err" >&2
  fail "the embedded icon did not decode"
fi
[ ! -e "$folder/imgui.ini" ] || fail "brenmoor.exe wrote more than client.ini into its folder"
echo "brenmoor.exe: client.ini written, window \"Brenmoor\" 960x640 (screenshot: $out/brenmoor-wine.png)" >&2

broken="$out/broken ini Ü"
mkdir -p "$broken"
printf '[client\r\n' >"$broken/client.ini"
status=0
(cd "$broken" && exec wine "$exe") </dev/null >"$out/broken-ini.out" 2>"$out/broken-ini.err" || status=$?
[ "$status" = 1 ] || { cat "$out/broken-ini.err" >&2; fail "a broken client.ini ended brenmoor.exe with status $status, not 1"; }
grep -q '^failed to load client.ini: parsing client.ini: ' "$out/broken-ini.err" ||
  { cat "$out/broken-ini.err" >&2; fail "a broken client.ini did not give the message"; }
[ "$(cat "$broken/client.ini")" = "$(printf '[client\r\n')" ] || fail "the broken client.ini was changed"
echo "brenmoor.exe: a broken client.ini ends it with status 1 and \"$(head -1 "$out/broken-ini.err")\"" >&2
