#!/bin/sh
# Runs a command on a private Xvfb display with software OpenGL, then stops the server.
# Listing tests needs no display.
set -u
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# -displayfd picks a free display number and writes it once the server accepts clients. The
# file exists before Xvfb starts, so the wait below never reads a file that is not there yet.
: >"$work/display"
# -noreset: by default the server resets when its last client disconnects, and a test that
# closes its window and opens the next one at once would find the display refusing it.
# XVFB_SCREEN sets another screen (WIDTHxHEIGHTxDEPTH), for a test of a small one.
Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-2560x1600x24}" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
tries=0
while [ ! -s "$work/display" ] || [ "$(wc -l <"$work/display")" -lt 1 ]; do
  if ! kill -0 "$xvfb_pid" 2>/dev/null || [ "$tries" -ge 600 ]; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.1
done

DISPLAY=":$(cat "$work/display")" LIBGL_ALWAYS_SOFTWARE=1 "$@"
status=$?
exit "$status"
