#!/usr/bin/env bash
# On-demand long fuzzing (not part of the test command): fuzz.sh [MINUTES]
# Builds the libFuzzer targets in build-fuzz and runs each for MINUTES (default 10), one after
# the other. Each keeps a growing corpus outside the repository, in
# $BRENMOOR_FUZZ_CORPUS/<target> (default ~/.cache/brenmoor-fuzz), and starts from it plus the
# seeds in common/fuzz/corpus/<target> or client/fuzz/corpus/<target>. A crash stops the run; its input is kept in
# $BRENMOOR_FUZZ_CORPUS/artifacts/<target>/ and can be replayed with: build-fuzz/bin/<target> FILE
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
minutes=${1:-10}
case $minutes in
  '' | *[!0-9]* | 0) echo "usage: scripts/fuzz.sh [MINUTES], at least 1" >&2; exit 2 ;;
esac
corpus_root=${BRENMOOR_FUZZ_CORPUS:-${XDG_CACHE_HOME:-$HOME/.cache}/brenmoor-fuzz}

cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 \
  -DBRENMOOR_WERROR=ON -DBRENMOOR_FUZZ=ON -DBRENMOOR_FUZZ_ONLY=ON -DBRENMOOR_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)"

for target in build-fuzz/bin/fuzz_*; do
  name=$(basename "$target")
  corpus=$corpus_root/$name
  artifacts=$corpus_root/artifacts/$name
  mkdir -p "$corpus" "$artifacts"
  seeds=$root/common/fuzz/corpus/$name
  [ -d "$seeds" ] || seeds=$root/client/fuzz/corpus/$name
  echo "fuzzing $name for $minutes min (corpus $corpus)"
  "$target" -max_total_time=$((minutes * 60)) -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$corpus" "$seeds"
done
echo "no crashes; corpora in $corpus_root"
