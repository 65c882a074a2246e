#!/usr/bin/env bash
# Creates a demo data folder for the dev server: DEST/server holds state.json, the playtest
# sources and a GitHub release fixture; DEST/client is the client's working directory.
#
#   devserver/demo/make-demo.sh DEST
#
# Refuses to touch a DEST that already has a state.json, so a demo that was played with keeps
# its state. Needs bash, coreutils and zip.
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

NOW=$(date +%s)
cat >"$SERVER/state.json" <<EOF
{
  "playtests": [
    {
      "slug": "tolvar-alpha",
      "state": "open",
      "timestamp": $NOW,
      "settings": {
        "name": "Tolvar Alpha",
        "sources": [
          {"type": "local", "path": "sources/tolvar/game", "mount": "", "developers_only": false, "wait_for_open": false},
          {"type": "local", "path": "sources/tolvar/dev-tools", "mount": "tools", "developers_only": true, "wait_for_open": false},
          {"type": "local", "path": "sources/tolvar/bonus", "mount": "Data/Bonus", "developers_only": false, "wait_for_open": true},
          {"type": "github_release", "release_id": 5001, "release_tag": "v0.3.0", "asset_id": 7001, "asset_name": "tolvar-data.zip", "mount": "Data/Release", "extract": true, "root": "Tolvar/Data", "filter": "", "developers_only": false, "wait_for_open": false},
          {"type": "github_release", "release_id": 5001, "release_tag": "v0.3.0", "asset_id": 7002, "asset_name": "readme.txt", "mount": "", "extract": false, "root": "", "filter": "", "developers_only": false, "wait_for_open": false}
        ],
        "roles": ["Guest", "Developer", "Administrator"],
        "init": "fov=90\nsubtitles=on\n",
        "init_admin": "",
        "init_developer": "fov=90\nsubtitles=on\ndebug_overlay=on\n",
        "command_line": "sh game.sh",
        "admin_command_line": "sh game.sh -admin",
        "developer_command_line": "sh game.sh -dev",
        "preserve": "saves/\n*.log",
        "exclude": "*.pdb"
      }
    },
    {
      "slug": "harbor-beta",
      "state": "pending",
      "timestamp": $NOW,
      "settings": {
        "name": "Harbor Beta",
        "sources": [
          {"type": "local", "path": "sources/harbor/launcher", "mount": "", "developers_only": false, "wait_for_open": false},
          {"type": "local", "path": "sources/harbor/content", "mount": "content", "developers_only": false, "wait_for_open": true}
        ],
        "roles": ["Guest", "Developer", "Administrator"],
        "init": "",
        "init_admin": "",
        "init_developer": "",
        "command_line": "sh game.sh -harbor",
        "admin_command_line": "",
        "developer_command_line": "",
        "preserve": "",
        "exclude": ""
      }
    },
    {
      "slug": "internal-tools",
      "state": "closed",
      "timestamp": $NOW,
      "settings": {
        "name": "Internal Tools",
        "sources": [
          {"type": "local", "path": "sources/internal", "mount": "", "developers_only": true, "wait_for_open": false}
        ],
        "roles": ["Developer", "Administrator"],
        "init": "tools=on\n",
        "init_admin": "",
        "init_developer": "",
        "command_line": "sh game.sh -tools",
        "admin_command_line": "",
        "developer_command_line": "",
        "preserve": "",
        "exclude": ""
      }
    }
  ],
  "users": [
    {"discord_id": 100000000000000001, "username": "ada_admin", "role": "Administrator", "banned": false, "super_admin": true, "ip": "127.0.0.1", "first_seen": $((NOW - 864000)), "last_seen": $((NOW - 3600))},
    {"discord_id": 100000000000000002, "username": "dev_dana", "role": "Developer", "banned": false, "ip": "10.0.0.12", "first_seen": $((NOW - 432000)), "last_seen": $((NOW - 7200))},
    {"discord_id": 100000000000000003, "username": "guest_gus", "role": "Guest", "banned": false, "ip": "192.0.2.40", "first_seen": $((NOW - 86400)), "last_seen": $((NOW - 600))},
    {"discord_id": 100000000000000004, "username": "banned_bob", "role": "Guest", "banned": true, "ip": "198.51.100.7", "first_seen": $((NOW - 172800)), "last_seen": $((NOW - 90000))},
    {"discord_id": 100000000000000005, "username": "norole_nia", "role": null, "banned": false, "ip": "203.0.113.9", "first_seen": 0, "last_seen": $((NOW - 300))}
  ],
  "sessions": [],
  "discord": {
    "settings": {
      "bindings": [
        {"role": "Guest", "guild_id": 900000000000000001, "role_id": 910000000000000001},
        {"role": "Developer", "guild_id": 900000000000000001, "role_id": 910000000000000002},
        {"role": "Administrator", "guild_id": 900000000000000001, "role_id": 910000000000000003},
        {"role": "Played", "guild_id": 900000000000000001, "role_id": 910000000000000004}
      ],
      "channels": [
        {"guild_id": 900000000000000001, "channel_id": 920000000000000001, "events": [["playtest_open", "alert"], ["playtest_closed", "message"], ["build_failed", "message"]]},
        {"guild_id": 900000000000000002, "channel_id": 920000000000000011, "events": [["new_user", "message"]]}
      ]
    },
    "super_admin_id": 100000000000000001,
    "guilds": [
      {
        "id": 900000000000000001,
        "name": "Brenmoor Studio",
        "roles": [
          {"id": 910000000000000001, "name": "Tester"},
          {"id": 910000000000000002, "name": "Developer"},
          {"id": 910000000000000003, "name": "Admin"},
          {"id": 910000000000000004, "name": "Played"},
          {"id": 910000000000000005, "name": "Not Played"}
        ],
        "channels": [
          {"id": 920000000000000001, "name": "announcements"},
          {"id": 920000000000000002, "name": "playtest-chat"}
        ]
      },
      {
        "id": 900000000000000002,
        "name": "Brenmoor Community",
        "roles": [{"id": 910000000000000011, "name": "Member"}],
        "channels": [{"id": 920000000000000011, "name": "welcome"}]
      }
    ]
  },
  "releases": [
    {
      "id": 5001,
      "tag": "v0.3.0",
      "name": "Tolvar 0.3.0",
      "assets": [
        {"id": 7001, "name": "tolvar-data.zip", "file": "releases/v0.3.0/tolvar-data.zip"},
        {"id": 7002, "name": "readme.txt", "file": "releases/v0.3.0/readme.txt"},
        {"id": 7003, "name": "symbols.7z", "file": "releases/v0.3.0/symbols.7z"}
      ]
    }
  ],
  "launches": []
}
EOF
echo "demo data created in $DEST"
