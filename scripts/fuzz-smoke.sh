#!/usr/bin/env bash
# Gives every fuzz target in a folder a short run: fuzz-smoke.sh BIN_DIR SECONDS
# Each starts from its seed corpus in common/fuzz/corpus/<target> or client/fuzz/corpus/<target>;
# what it finds is thrown away.
set -euo pipefail
bin_dir=$1
seconds=$2
root="$(cd "$(dirname "$0")/.." && pwd)"
shopt -s nullglob
targets=("$bin_dir"/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $bin_dir" >&2
  exit 1
fi
for target in "${targets[@]}"; do
  name=$(basename "$target")
  seeds=$root/common/fuzz/corpus/$name
  [ -d "$seeds" ] || seeds=$root/client/fuzz/corpus/$name
  if [ ! -d "$seeds" ]; then
    echo "no seed corpus for $name in common/fuzz/corpus or client/fuzz/corpus" >&2
    exit 1
  fi
  corpus=$(mktemp -d)
  echo "fuzzing $name for ${seconds}s"
  # Crash inputs land in the current folder (libFuzzer's crash-<sha1>), reported in the output.
  status=0
  "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" "$seeds" >"$corpus.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$corpus.log"
    rm -rf "$corpus" "$corpus.log"
    exit "$status"
  fi
  tail -n 2 "$corpus.log"
  rm -rf "$corpus" "$corpus.log"
done
