#!/usr/bin/env bash
# Gives every fuzz target in a folder a short run: fuzz-smoke.sh BIN_DIR SECONDS
# Each starts from its seed corpus in common/fuzz/corpus/<target> or client/fuzz/corpus/<target>;
# what it finds is thrown away. As many targets run at once as there are cores (JOBS), each on a
# core of its own for its SECONDS, so every target gets the same fuzzing as alone.
set -euo pipefail
bin_dir=$1
seconds=$2
jobs=${JOBS:-$(nproc)}
root="$(cd "$(dirname "$0")/.." && pwd)"
shopt -s nullglob
targets=("$bin_dir"/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $bin_dir" >&2
  exit 1
fi
seed_corpus() {
  local seeds=$root/common/fuzz/corpus/$1
  [ -d "$seeds" ] || seeds=$root/client/fuzz/corpus/$1
  [ -d "$seeds" ] && echo "$seeds"
}
for target in "${targets[@]}"; do
  if [ -z "$(seed_corpus "$(basename "$target")")" ]; then
    echo "no seed corpus for $(basename "$target") in common/fuzz/corpus or client/fuzz/corpus" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One target's run: its log in $work/NAME.log, its exit status in $work/NAME.status.
fuzz_one() {
  local target=$1 name
  name=$(basename "$target")
  local corpus=$work/$name.corpus status=0
  mkdir -p "$corpus"
  # Crash inputs land in the current folder (libFuzzer's crash-<sha1>), reported in the output.
  "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" "$(seed_corpus "$name")" \
    >"$work/$name.log" 2>&1 || status=$?
  rm -rf "$corpus"
  echo "$status" >"$work/$name.status"
}

running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  echo "fuzzing $(basename "$target") for ${seconds}s"
  fuzz_one "$target" &
  running=$((running + 1))
done
wait

failed=0
for target in "${targets[@]}"; do
  name=$(basename "$target")
  status=$(cat "$work/$name.status")
  if [ "$status" -ne 0 ]; then
    echo "=== $name failed with status $status"
    cat "$work/$name.log"
    failed=$status
  else
    echo "$name:"
    tail -n 2 "$work/$name.log"
  fi
done
exit "$failed"
