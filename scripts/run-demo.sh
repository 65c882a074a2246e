#!/usr/bin/env bash
# Builds the client and runs it in ./demo/client against the configured server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)"
mkdir -p demo/client
cd demo/client
exec ../../build/bin/brenmoor
