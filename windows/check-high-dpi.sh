#!/usr/bin/env bash
# Runs brenmoor.exe under Wine on the X display in $DISPLAY with the desktop's scale at 200 %
# (LogPixels 192, as Windows' display settings store it) and checks that the window follows it:
# a 1920 x 1280 window (960 x 640 points) whose log-in screen draws its heading twice as tall as
# check-window.sh's first start at 100 % (OUT/brenmoor-wine.png), measured on the screenshots
# OUT/brenmoor-wine.png and OUT/brenmoor-wine-200.png. The scale is set back to 100 % at the end.
#   check-high-dpi.sh BRENMOOR_EXE OUT
set -euo pipefail
exe=$1
out=$2

# shellcheck source=windows/wine-client.sh
source "$(dirname "$0")/wine-client.sh"

set_log_pixels() {
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f </dev/null >/dev/null 2>&1 ||
    fail "LogPixels could not be set"
}

# The height in pixels of what is drawn light (text) in the band X Y W H of the picture.
text_height() {
  local geometry
  geometry=$(convert "$1" -crop "$4x$5+$2+$3" +repage -colorspace Gray -threshold 60% -trim info:- 2>/dev/null)
  sed -n 's/.* [0-9]*x\([0-9]*\) .*/\1/p' <<<"$geometry"
}

set_log_pixels 192
folder="$out/scale 200"
mkdir -p "$folder"
start_client "$exe" "$folder" "$out/scale-200"
info=$out/window-200.txt
wait_for_window "$info"
width=$(sed -n 's/^ *Width: //p' "$info")
height=$(sed -n 's/^ *Height: //p' "$info")
save_settled_window "$info" "$out/brenmoor-wine-200.png"
stop_client
trap - EXIT
set_log_pixels 96
[ "$width" = 1920 ] && [ "$height" = 1280 ] || fail "at 200 % the window is ${width}x$height, not 1920x1280"

# The heading "Brenmoor" lies in the band 70 to 100 points from the top, 380 to 580 across.
one=$(text_height "$out/brenmoor-wine.png" 380 70 200 30)
two=$(text_height "$out/brenmoor-wine-200.png" 760 140 400 60)
[ -n "$one" ] && [ -n "$two" ] && [ "$one" -gt 5 ] || fail "the heading was not found on the screenshots ($one, $two)"
[ $((two - 2 * one)) -le 2 ] && [ $((2 * one - two)) -le 2 ] ||
  fail "the heading is $one pixels tall at 100 % and $two at 200 %, not twice as tall"
echo "brenmoor.exe at 200 %: a 1920x1280 window, heading $one pixels tall at 100 % and $two at 200 % (screenshot: $out/brenmoor-wine-200.png)" >&2
