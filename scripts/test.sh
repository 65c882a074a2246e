#!/usr/bin/env bash
# Sets up everything and runs every test: installs the Debian packages, builds with g++
# (warnings are errors), builds everything again with clang (warnings are errors), builds the
# fuzz targets with clang and gives each a short run, cross-builds the Windows layer and runs
# its tests under Wine, and last runs the native test suite (its summary closes the output).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DBRENMOOR_WERROR=ON
cmake --build build -j "$jobs"

if command -v clang++-14 >/dev/null 2>&1; then
  # Everything must also build warning-clean with clang.
  cmake -S . -B build-clang -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 \
    -DBRENMOOR_WERROR=ON
  cmake --build build-clang -j "$jobs"

  cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 \
    -DBRENMOOR_WERROR=ON -DBRENMOOR_FUZZ=ON -DBRENMOOR_FUZZ_ONLY=ON -DBRENMOOR_TESTS=OFF
  cmake --build build-fuzz -j "$jobs"
  bash scripts/fuzz-smoke.sh build-fuzz/bin "${FUZZ_SECONDS:-20}"
fi

# The Windows layer, cross-built with mingw-w64 and run under Wine.
bash scripts/test-windows.sh

ctest --test-dir build --output-on-failure -j "$jobs"
