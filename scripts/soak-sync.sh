#!/usr/bin/env bash
# Soak test of the sync: brenmoor-cli sync against the dev server's fault mode, round after round,
# with new builds published mid-way, failing, corrupt, cut and stalled bodies, the client killed
# (SIGKILL) or stopped (SIGINT) at random moments, saves written and links to a folder outside
# planted in the playtest folder. After every round it checks that the outside folder is
# unchanged, that every file at a manifest path holds a version the server once served, that the
# saves are unchanged and that the client ended with 0, 1, 130 or SIGKILL. At the end, with the
# faults cleared and the links gone, one sync makes the folder exact and one more downloads
# nothing.
#
#   bash scripts/soak-sync.sh [ROUNDS]      (default 300, well under a minute)
#
# BUILD_DIR (default build) holds brenmoor-cli, brenmoor-devserver and brenmoor-fixture; SOAK_SEED repeats a run
# (the seed is printed first). Needs python3 and b3sum.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-300}
build=${BUILD_DIR:-build}
for program in brenmoor-cli brenmoor-devserver brenmoor-fixture; do
  [ -x "$build/bin/$program" ] || { echo "soak: $build/bin/$program is missing: build it first" >&2; exit 2; }
done
command -v b3sum >/dev/null || { echo "soak: b3sum is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
exec python3 scripts/soak_sync.py "$rounds" "$build"
