#!/usr/bin/env bash
# Creates a demo data folder for the dev server: DEST/server holds state.json, the playtest
# sources and a GitHub release fixture; DEST/client is the client's working directory.
#
#   devserver/demo/make-demo.sh DEST
#
# Refuses to touch a DEST that already has a state.json, so a demo that was played with keeps
# its state. Needs bash, coreutils, zip and brenmoor-fixture, which writes the state (from
# build/bin, or the one BRENMOOR_FIXTURE names).
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 DEST" >&2
  exit 2
fi
DEST=$1
SERVER=$DEST/server
if [ -e "$SERVER/state.json" ]; then
  echo "$SERVER/state.json already exists; remove $DEST to create the demo afresh" >&2
  exit 1
fi
HERE=$(cd "$(dirname "$0")" && pwd)
FIXTURE=${BRENMOOR_FIXTURE:-$HERE/../../build/bin/brenmoor-fixture}
[ -x "$FIXTURE" ] || { echo "$FIXTURE is missing: build the target brenmoor-fixture first" >&2; exit 1; }
mkdir -p "$SERVER" "$DEST/client"

# Random bytes of the given size (e.g. 3M, 24K) into a file, creating its folder.
data_file() {
  mkdir -p "$(dirname "$1")"
  head -c "$2" /dev/urandom >"$1"
}

# ---- Tolvar Alpha: open, with a developers-only, a wait-for-open and two release sources ----
TOLVAR=$SERVER/sources/tolvar
mkdir -p "$TOLVAR/game"
cp "$HERE/game.sh" "$TOLVAR/game/game.sh"
data_file "$TOLVAR/game/Data/textures.pak" 3M
data_file "$TOLVAR/game/Data/sounds.pak" 1536K
data_file "$TOLVAR/game/Data/Maps/harbour.map" 40K
data_file "$TOLVAR/game/Data/Maps/Forest Edge.map" 24K
data_file "$TOLVAR/game/bin/tolvar.pdb" 64K
printf 'Tolvar demo build\n' >"$TOLVAR/game/version.txt"

data_file "$TOLVAR/dev-tools/profiler.bin" 200K
printf 'Developer tools: only developers and administrators receive this folder.\n' \
  >"$TOLVAR/dev-tools/README.txt"

data_file "$TOLVAR/bonus/epilogue.map" 1M
printf 'Bonus content: guests receive it once the playtest is open.\n' >"$TOLVAR/bonus/README.txt"

# ---- Harbor Beta: pending; its content waits for the playtest to open ----
HARBOR=$SERVER/sources/harbor
mkdir -p "$HARBOR/launcher" "$HARBOR/content"
cp "$HERE/game.sh" "$HARBOR/launcher/game.sh"
data_file "$HARBOR/content/world.pak" 2M
printf 'Harbor Beta\n' >"$HARBOR/launcher/version.txt"

# ---- Internal Tools: closed, for developers and administrators ----
INTERNAL=$SERVER/sources/internal
mkdir -p "$INTERNAL"
cp "$HERE/game.sh" "$INTERNAL/game.sh"
data_file "$INTERNAL/tools/editor.bin" 512K

# ---- GitHub release fixture: v0.3.0 with three assets ----
RELEASE=$SERVER/releases/v0.3.0
STAGING=$(mktemp -d)
trap 'rm -rf "$STAGING"' EXIT
data_file "$STAGING/Tolvar/Data/music.pak" 768K
data_file "$STAGING/Tolvar/Data/voices.pak" 256K
data_file "$STAGING/Tolvar/Docs/changelog.txt" 4K
data_file "$STAGING/Tolvar/Symbols/tolvar.pdb" 32K
mkdir -p "$RELEASE"
RELEASE_ABS=$(cd "$RELEASE" && pwd)
(cd "$STAGING" && zip -qr "$RELEASE_ABS/tolvar-data.zip" Tolvar)
printf 'Tolvar 0.3.0\n\nRelease notes for the demo release.\n' >"$RELEASE/readme.txt"
data_file "$RELEASE/symbols.7z" 16K

"$FIXTURE" demo "$SERVER"
echo "demo data created in $DEST"
