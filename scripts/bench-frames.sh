#!/usr/bin/env bash
# The main view's frame cost and the idle client's memory. Not part of the test command.
#
# Frames: bench_frames draws headless frames of the main view in several scenes; each scene runs
# once natively (milliseconds per frame) and once under callgrind, which counts the
# instructions of the measured frames only. The ratios compare the console with 20,000 lines
# against an empty console and against one that just fills the view, and the open Files
# section of 100,000 files with and without its table kept between frames. The scene "admin" is
# the administration's playtest page with 50 playtests of 2,000 files each, one Files section
# open.
#
# Memory: the client's resident set size (VmRSS) a few seconds after it started on a private
# Xvfb display, on its log-in screen, in an empty folder.
#
# Usage: scripts/bench-frames.sh [FRAMES (default 50)]
#   BUILD_DIR  an existing build folder to use instead of building build-bench
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-50}

command -v valgrind >/dev/null || { echo "valgrind is not installed (apt-get install valgrind)" >&2; exit 1; }
if [ -z "${BUILD_DIR:-}" ]; then
  BUILD_DIR=build-bench
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENMOOR_TESTS=OFF >/dev/null
fi
cmake --build "$BUILD_DIR" --target bench_frames brenmoor
bench="$BUILD_DIR/bin/bench_frames"
work=$(mktemp -d /tmp/bench-frames.XXXXXX)
trap 'rm -rf "$work"' EXIT

declare -A ir
echo "== frames ($frames per scene)"
printf '%-18s %14s %18s\n' scene "ms/frame" "instructions/frame"
for scene in empty console-screenful console playtests files files-rebuilt admin; do
  native=$("$bench" "$scene" "$frames" | sed -E 's/.*, ([0-9.]+) ms per frame/\1/')
  valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/$scene.out" \
    "$bench" "$scene" "$frames" >/dev/null 2>"$work/$scene.log"
  total=$(sed -n 's/^totals: //p' "$work/$scene.out")
  ir[$scene]=$((total / frames))
  printf '%-18s %14s %18s\n' "$scene" "$native" "${ir[$scene]}"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "console 20,000 lines / empty console:           $(ratio "${ir[console]}" "${ir[empty]}")"
echo "console 20,000 lines / console of one screen:   $(ratio "${ir[console]}" "${ir[console-screenful]}")"
echo "files sorted every frame / files kept:          $(ratio "${ir[files-rebuilt]}" "${ir[files]}")"

echo "== idle client memory"
mkdir -p "$work/client"
client=$(realpath "$BUILD_DIR/bin/brenmoor")
(cd "$work/client" && sh "$OLDPWD/client/src/interface/window/run-on-xvfb.sh" sh -c '
  "$1" >/dev/null 2>&1 &
  pid=$!
  sleep 4
  grep -E "^(VmRSS|VmHWM)" "/proc/$pid/status" || echo "the client ended early" >&2
  # Where the resident memory is: under Xvfb the OpenGL driver is the Mesa software renderer.
  echo "largest mappings (kB resident):"
  awk '"'"'/^[0-9a-f]+-[0-9a-f]+ / { name = ($6 == "" ? "(anonymous)" : $6) } /^Rss:/ { rss[name] += $2 }
       END { for (n in rss) print rss[n], n }'"'"' "/proc/$pid/smaps" | sort -rn | head -6
  kill "$pid"
  wait "$pid" 2>/dev/null || true
' sh "$client")
