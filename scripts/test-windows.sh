#!/usr/bin/env bash
# Cross-builds the Windows layer with mingw-w64 (warnings are errors) and runs its tests under
# Wine, headless: console programs need no display. Needs the packages of scripts/install-deps.sh.
# The build and a private Wine prefix live in build-windows/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-windows
jobs=$(nproc)

cmake -S windows -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DBRENMOOR_WERROR=ON
cmake --build "$build" -j "$jobs"

export WINEPREFIX=$build/wine-prefix
export WINEARCH=win64
export WINEDEBUG=-all
# Without Mono and Gecko: their installers would ask in a window.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# The first start of a prefix takes a while; a prefix whose creation was cut short is made anew.
ready=$build/wine-prefix.ready
if [ ! -f "$ready" ]; then
  echo "creating the Wine prefix $WINEPREFIX" >&2
  rm -rf "$WINEPREFIX"
  if ! wineboot -i </dev/null >"$build/wineboot.log" 2>&1 || ! wineserver -w; then
    cat "$build/wineboot.log" >&2
    exit 1
  fi
  touch "$ready"
fi

# One Wine server and its system processes for the whole run, so that each test program starts
# quickly. The system processes are started here, with no output attached: started by a test
# program they would hold its output open and stall ctest's reading of the test list.
wineserver -p
trap 'wineserver -k || true' EXIT
wine cmd.exe /c exit </dev/null >/dev/null 2>&1

ctest --test-dir "$build" --output-on-failure -j "$jobs"
