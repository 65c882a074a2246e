#!/usr/bin/env bash
# Gives every fuzz target in a folder a short run: fuzz-smoke.sh BIN_DIR SECONDS
set -euo pipefail
bin_dir=$1
seconds=$2
shopt -s nullglob
targets=("$bin_dir"/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $bin_dir" >&2
  exit 1
fi
for target in "${targets[@]}"; do
  corpus=$(mktemp -d)
  echo "fuzzing $(basename "$target") for ${seconds}s"
  "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" 2>&1 | tail -n 2
  rm -rf "$corpus"
done
