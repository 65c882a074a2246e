#!/usr/bin/env bash
# Checks that a build of brenmoor-cli carries nothing of the window: no Dear ImGui, GLFW or
# OpenGL symbol, and no window library among the libraries it loads. The command line links the
# client's engine only; a screen or window file that slips into the engine shows up here.
#   bash scripts/check-cli-links.sh build/bin/brenmoor-cli
#   bash scripts/check-cli-links.sh build-windows/bin/brenmoor-cli.exe x86_64-w64-mingw32-
set -euo pipefail

program=$1
prefix=${2:-}
[ -f "$program" ] || { echo "check-cli-links: $program not found" >&2; exit 1; }

symbols=$("${prefix}nm" -C "$program" | grep -E 'ImGui|imgui|glfw|[[:space:]]_?gl[A-Z][A-Za-z0-9]*$' || true)
if [[ $program == *.exe ]]; then
  libraries=$("${prefix}objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
else
  libraries=$(readelf -d "$program" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
fi
window_libraries=$(grep -iE 'glfw|opengl|libGL|libX11|imgui' <<<"$libraries" || true)

if [ -n "$symbols" ] || [ -n "$window_libraries" ]; then
  echo "check-cli-links: $program links window code:" >&2
  [ -z "$symbols" ] || head -n 20 <<<"$symbols" >&2
  [ -z "$window_libraries" ] || echo "libraries: $window_libraries" >&2
  exit 1
fi
echo "check-cli-links: $program links no ImGui, GLFW or OpenGL"
