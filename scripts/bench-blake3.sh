#!/usr/bin/env bash
# Compares hash_file with the b3sum tool on one generated file of random bytes, in one run.
# Usage: scripts/bench-blake3.sh [SIZE_MIB (default 1024)] [ROUNDS (default 3)]
# The file lives in /tmp and is deleted afterwards. Not part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
rounds=${2:-3}

command -v b3sum >/dev/null || { echo "b3sum is not installed (scripts/install-deps.sh)" >&2; exit 1; }
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENMOOR_TESTS=OFF >/dev/null
cmake --build build-bench --target bench_blake3

file=$(mktemp /tmp/bench-blake3.XXXXXX)
trap 'rm -f "$file"' EXIT
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$file"
echo "cores: $(nproc); b3sum without --num-threads uses all of them"
build-bench/bin/bench_blake3 "$file" "$rounds"
