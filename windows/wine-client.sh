# shellcheck shell=bash
# Shared by the checks of brenmoor.exe under Wine (check-window.sh, check-logged-in.sh): failing
# with a message, starting the client in a folder, waiting for its window and saving a picture of
# it. Sourced by them.

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# Starts EXE under Wine in FOLDER with its output in LOG.out and LOG.err; sets $client and stops
# the client when the script ends.
#   start_client EXE FOLDER LOG
start_client() {
  (cd "$2" && exec wine "$1") </dev/null >"$3.out" 2>"$3.err" &
  client=$!
  client_err=$3.err
  trap stop_client EXIT
}

stop_client() {
  kill "$client" 2>/dev/null || true
  wait "$client" 2>/dev/null || true
}

# Waits until the window "Brenmoor" is mapped and leaves its xwininfo in INFO. Software rendering
# on a busy machine can take a while.
#   wait_for_window INFO
wait_for_window() {
  for _ in $(seq 1200); do
    if xwininfo -name Brenmoor >"$1" 2>/dev/null && grep -q 'Map State: IsViewable' "$1"; then
      return
    fi
    kill -0 "$client" 2>/dev/null || { cat "$client_err" >&2; fail "brenmoor.exe ended before its window opened"; }
    sleep 0.1
  done
  cat "$client_err" >&2
  fail "no window \"Brenmoor\" appeared"
}

# Saves the window that INFO describes as FILE.
#   save_window INFO FILE
save_window() {
  import -window "$(sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p' "$1")" "$2"
}

# The number of pixels in which two pictures differ (ImageMagick counts any difference), or
# nothing when they cannot be compared.
#   pixels_between A B
pixels_between() {
  local pixels
  pixels=$(compare -metric AE "$1" "$2" null: 2>&1 || true)
  # Counts of a million and more come as 2.4576e+06.
  if [[ "$pixels" =~ ^[0-9]+(\.[0-9]+)?(e\+?[0-9]+)?$ ]]; then
    printf '%.0f\n' "$pixels"
  fi
}

# Saves the window as FILE once its picture has settled: two pictures taken half a second apart
# are the same and, when BASE is given, differ from BASE in more than MIN pixels. A screen drawn
# late on a busy machine is waited for instead of being caught half-drawn; after a minute the
# last picture stays in FILE and the caller's comparison says what it shows.
#   save_settled_window INFO FILE [BASE MIN]
save_settled_window() {
  local previous=$2.previous.png pixels
  save_window "$1" "$previous"
  for _ in $(seq 120); do
    sleep 0.5
    save_window "$1" "$2"
    pixels=$(pixels_between "$previous" "$2")
    if [ "$pixels" = 0 ]; then
      if [ -z "${3:-}" ]; then break; fi
      pixels=$(pixels_between "$3" "$2")
      if [ -n "$pixels" ] && [ "$pixels" -gt "$4" ]; then break; fi
    fi
    cp "$2" "$previous"
  done
  rm -f "$previous"
}
