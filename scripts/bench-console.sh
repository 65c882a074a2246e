#!/usr/bin/env bash
# Appends 1 GiB (or SIZE_MIB) of game output in 4 KiB chunks to the console buffer and reports
# throughput and peak memory, next to `tail -n 20000` keeping the same number of lines of the
# same bytes read from a pipe. Usage: scripts/bench-console.sh [SIZE_MIB (default 1024)]
# Not part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-1024}

[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (package time)" >&2; exit 1; }
build=${BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENMOOR_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_console
bench=$build/bin/bench_console

peak() { grep -E "Maximum resident set size" | sed 's/.*: */peak memory (max RSS): /; s/$/ KiB/'; }

echo "== console buffer (in process; both passes in one run, so the peak covers both)"
/usr/bin/time -v "$bench" append "$size_mib" 2>/tmp/bench-console.time
peak </tmp/bench-console.time

echo "== tail -n 20000 reading the same bytes from a pipe"
start=$(date +%s.%N)
"$bench" emit "$size_mib" | /usr/bin/time -v tail -n 20000 >/dev/null 2>/tmp/bench-console.time
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" -v m="$size_mib" 'BEGIN { printf "tail -n 20000: %d MiB in %.3f s  %.1f MiB/s\n", m, e - s, m / (e - s) }'
peak </tmp/bench-console.time
rm -f /tmp/bench-console.time
