#!/usr/bin/env bash
# Cross-builds the Windows client with mingw-w64 (warnings are errors): first the Windows
# libraries (scripts/windows-deps.sh, cached outside the repository), then the project in
# windows/ into build-windows/. With target names only those are built, e.g.
#   bash scripts/build-windows.sh brenmoor brenmoor-cli
# builds build-windows/bin/brenmoor.exe and brenmoor-cli.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# BRENMOOR_WINDOWS_BUILD names another build folder; BRENMOOR_CMAKE_OPTIONS adds cache options
# (-DDEFAULT_SERVER_URL=…), split at spaces.
build=${BRENMOOR_WINDOWS_BUILD:-$root/build-windows}
read -r -a extra_options <<<"${BRENMOOR_CMAKE_OPTIONS:-}"

started=$SECONDS
deps=$(bash scripts/windows-deps.sh)
echo "Windows libraries ready after $((SECONDS - started)) s" >&2

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S windows -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DBRENMOOR_WERROR=ON -DBRENMOOR_WINDOWS_DEPS="$deps" "${launcher[@]}" "${extra_options[@]}"
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
