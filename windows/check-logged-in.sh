#!/usr/bin/env bash
# Runs brenmoor.exe under Wine on the X display in $DISPLAY with a session token, against a dev
# server in fault mode that scripts/test-windows.sh started (its control channel is the FIFO
# CONTROL, its answers and log are SERVER_LOG.out and SERVER_LOG), and checks the logged-in start:
#   - the client opens its live event socket with the token from client.ini (the server's request
#     log holds the handshake's Authorization header) and the server keeps it open as the guest's
#     (close_sockets for the guest counts exactly one socket at the end);
#   - the window shows something other than the log-in screen: the screenshot
#     OUT/brenmoor-wine-playtests.png differs in many pixels from check-window.sh's first-start
#     screenshot OUT/brenmoor-wine.png;
#   - an administrator's start opens the playtest editor by clicks on "Admin" and
#     "➕ New Playtest" (xdotool): the editor asks for the release list (the request log shows
#     it) and its screenshot OUT/brenmoor-wine-editor.png differs from the playtest list;
#   - a game that crashes leaves its report: a click on the second card's "Start Playtest" starts
#     the playtest "crash" (a stand-in that writes crash.dmp and ends with 0xC0000005), then
#     "Console" and "Save report…" write reports/crash-*.zip beside client.ini, holding the
#     console text, the exit status and the dump (checked with unzip);
#   - brenmoor-cli.exe playtests against the same server lists the playtest "alpha".
#   check-logged-in.sh BRENMOOR_EXE BRENMOOR_CLI_EXE OUT SERVER_URL SERVER_LOG CONTROL
set -euo pipefail
exe=$1
cli=$2
out=$3
server_url=$4
server_log=$5
control_fifo=$6

# shellcheck source=windows/wine-client.sh
source "$(dirname "$0")/wine-client.sh"

# Sends one control command and prints the server's answer: the next line on its stdout.
control() {
  local seen
  seen=$(wc -l <"$server_log.out")
  printf '%s\n' "$1" >"$control_fifo"
  for _ in $(seq 100); do
    if [ "$(wc -l <"$server_log.out")" -gt "$seen" ]; then
      sed -n "$((seen + 1))p" "$server_log.out"
      return
    fi
    sleep 0.1
  done
  fail "the dev server did not answer $1"
}

# A client folder FOLDER whose client.ini names the server and holds TOKEN.
client_folder() {
  mkdir -p "$1"
  printf '[client]\r\nserver_url=%s\r\nsession_token=%s\r\n' "$server_url" "$2" >"$1/client.ini"
}

# Starts brenmoor.exe in FOLDER (client_folder with TOKEN), its output in OUT/NAME.out and .err,
# and waits for its window, whose description lands in OUT/window-NAME.txt.
start_in_folder() {
  client_folder "$1" "$2"
  start_client "$exe" "$1" "$out/$3"
  wait_for_window "$out/window-$3.txt"
}

folder="$out/logged in Ü"
start_in_folder "$folder" guest-token logged-in
info=$out/window-logged-in.txt

# The live socket's handshake, as the server received it. A successful upgrade writes no log
# line, so the fault mode's request log (which keeps the Authorization header) shows it.
handshake=
for _ in $(seq 300); do
  handshake=$(control '{"cmd":"requests"}' | jq -c '[.requests[] | select(.target == "/api/ws")] | first // empty')
  [ -n "$handshake" ] && break
  kill -0 "$client" 2>/dev/null || { cat "$client_err" >&2; fail "brenmoor.exe ended before it connected"; }
  sleep 0.2
done
[ -n "$handshake" ] || { cat "$client_err" >&2; fail "brenmoor.exe opened no live event socket"; }
[ "$(jq -r '.headers.authorization' <<<"$handshake")" = "Bearer guest-token" ] ||
  fail "the live event socket was not opened with client.ini's token: $handshake"
[ "$(jq -r '.headers.upgrade | ascii_downcase' <<<"$handshake")" = websocket ] ||
  fail "the request to /api/ws is no WebSocket upgrade: $handshake"

# The playtest list, once it is drawn and has settled.
shot=$out/brenmoor-wine-playtests.png
save_settled_window "$info" "$shot" "$out/brenmoor-wine.png" 20000

# The socket was accepted as the guest's and is still open: a refused handshake ("ws refused"
# or "GET /api/ws 401" in the log) or a dropped socket leaves none to close.
closed=$(control '{"cmd":"close_sockets","discord_id":1,"reason":"test over"}' | jq -r '.sockets')
[ "$closed" = 1 ] || { cat "$server_log" >&2; fail "the dev server held $closed live sockets of the guest, not 1"; }
stop_client
trap - EXIT
echo "brenmoor.exe: live event socket opened with the session token of client.ini and kept open" >&2

# The log-in screen (the first start's screenshot) and the playtest list share the background and
# the bars. The screens before the list are a few lines of text (the log-in screen with another
# server address and "Please log in again (...)" differs in about 8500 pixels); the playtest list
# adds the player options, the tab row and the playtest card with its Files bar, some 50000
# pixels. ImageMagick counts the pixels that differ at all.
pixels=$(pixels_between "$out/brenmoor-wine.png" "$shot")
[ -n "$pixels" ] || fail "cannot compare the screenshots"
[ "$pixels" -gt 20000 ] ||
  fail "the logged-in window differs from the log-in screen in only $pixels pixels (screenshot: $shot)"
echo "brenmoor.exe logged in: $pixels of 614400 pixels differ from the log-in screen (screenshot: $shot)" >&2

# The administrator's playtest editor: an administrator's start, a click on the tab
# "Admin" and one on "➕ New Playtest" through the X server (where they sit in the 960 x 640
# window), as a person would. Opening the editor asks the server for the release list, which
# its request log shows; the screenshot OUT/brenmoor-wine-editor.png shows the editor.
control '{"cmd":"requests","clear":true}' >/dev/null
start_in_folder "$out/administrator" admin-token administrator
admin_info=$out/window-administrator.txt
window_id=$(sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p' "$admin_info")
click_at() {
  xdotool mousemove --window "$window_id" "$1" "$2"
  sleep 0.3
  xdotool click 1
  sleep 1
}
releases=
for _ in $(seq 60); do
  # The tab row appears once the live connection names the role: click until the editor asks.
  click_at 157 120
  click_at 63 171
  releases=$(control '{"cmd":"requests"}' | jq -c '[.requests[] | select(.target == "/api/admin/releases")] | first // empty')
  [ -n "$releases" ] && break
  kill -0 "$client" 2>/dev/null || { cat "$client_err" >&2; fail "brenmoor.exe ended before the editor opened"; }
done
if [ -z "$releases" ]; then
  save_window "$admin_info" "$out/brenmoor-wine-editor-failed.png" || true
  cat "$client_err" >&2
  fail "the playtest editor of brenmoor.exe did not open (no release list asked for; screenshot: $out/brenmoor-wine-editor-failed.png)"
fi
editor_shot=$out/brenmoor-wine-editor.png
save_settled_window "$admin_info" "$editor_shot" "$shot" 20000
pixels=$(pixels_between "$shot" "$editor_shot")
[ -n "$pixels" ] && [ "$pixels" -gt 20000 ] ||
  fail "the editor's window differs from the playtest list in only $pixels pixels (screenshot: $editor_shot)"
stop_client
trap - EXIT
echo "brenmoor.exe playtest editor: opened by clicks, asked for the releases ($pixels pixels differ; screenshot: $editor_shot)" >&2

# A crashed game's report, through the window as a person would: "Start Playtest" on the second
# card, then the "Console" tab and its "Save report…" (where they sit in the 960 x 640 window).
# Last of the window checks: showing the reports folder may open a file manager on the display.
control '{"cmd":"requests","clear":true}' >/dev/null
crash_folder="$out/crash report"
start_in_folder "$crash_folder" guest-token crash-report
crash_info=$out/window-crash-report.txt
window_id=$(sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p' "$crash_info")
started=
for _ in $(seq 30); do
  click_at 894 233
  started=$(control '{"cmd":"requests"}' | jq -c '[.requests[] | select(.target == "/api/playtests/crash/started")] | first // empty')
  [ -n "$started" ] && break
  kill -0 "$client" 2>/dev/null || { cat "$client_err" >&2; fail "brenmoor.exe ended before the crashing game started"; }
done
[ -n "$started" ] || { save_window "$crash_info" "$out/brenmoor-wine-crash-failed.png" || true; fail "the crashing game was not started"; }
report=
for _ in $(seq 30); do
  click_at 99 120
  click_at 776 147
  report=$(find "$crash_folder/reports" -name 'crash-*.zip' 2>/dev/null | head -1)
  [ -n "$report" ] && break
done
if [ -z "$report" ]; then
  save_window "$crash_info" "$out/brenmoor-wine-crash-failed.png" || true
  fail "no crash report was written (screenshot: $out/brenmoor-wine-crash-failed.png)"
fi
stop_client
trap - EXIT
unzip -l "$report" | grep -q ' dumps/crash.dmp$' || { unzip -l "$report" >&2; fail "the report holds no dumps/crash.dmp"; }
unzip -p "$report" console.txt | grep -q 'crash: access violation ahead' ||
  { unzip -p "$report" console.txt >&2; fail "the report's console.txt lacks the game's output"; }
unzip -p "$report" report.txt | grep -q '^Exit status: exit code 3221225477 (0xC0000005)' ||
  { unzip -p "$report" report.txt >&2; fail "the report's report.txt lacks the exit status"; }
[ -f "$crash_folder/playtests/crash/crash.dmp" ] || fail "the dump was not left where the game wrote it"
echo "brenmoor.exe crash report: $(basename "$report") with console.txt, report.txt and dumps/crash.dmp" >&2

# The command-line client lists the same playtest through its own live socket.
cli_folder="$out/cli playtests"
client_folder "$cli_folder" guest-token
status=0
(cd "$cli_folder" && wine "$cli" playtests) </dev/null >"$cli_folder.out.crlf" 2>"$cli_folder.err" || status=$?
tr -d '\r' <"$cli_folder.out.crlf" >"$cli_folder.out"
[ "$status" -eq 0 ] || { cat "$cli_folder.out" "$cli_folder.err" >&2; fail "brenmoor-cli.exe playtests exited with $status"; }
grep -Eq '^alpha +Alpha +open$' "$cli_folder.out" ||
  { cat "$cli_folder.out" >&2; fail "brenmoor-cli.exe playtests did not list alpha"; }
echo "brenmoor-cli.exe playtests: $(grep -E '^alpha ' "$cli_folder.out")" >&2
