#!/usr/bin/env bash
# Measures a delta update of `brenmoor-cli sync` against zsync and the physical limit, in one run:
# a build pair of a 1 GiB pack of random bytes (the next build: 16 edits of 4 KiB scattered
# through it, 1 MiB inserted in the middle, 1 MiB removed near the end) and a 200 MiB file moved
# to another folder unchanged.
#   ours    the dev server serves both builds in turn; the client, synced to the first, syncs the
#           second (chunk index, copies from the old pack, ranges; the moved file renamed)
#   zsync   zsyncmake's control files served with the new files by lighttpd; zsync with the old
#           files as seeds (first round only: it takes many minutes on a 1 GiB seed)
#   whole   a sync of the second build into an empty folder
#   floor   cp of the old pack and b3sum of the copy: the local work a delta cannot avoid
# Bytes over the wire are the loopback interface's received bytes (packets, headers included)
# while each tool runs, so keep the machine otherwise quiet. Then the local parts alone
# (bench_delta_parts): chunking, chunk digests, copying, verifying.
#
# Usage: scripts/bench-delta.sh [--rounds N]   (default 3; medians are printed)
# Environment: BUILD_DIR (a Release build with brenmoor-cli, brenmoor-devserver, brenmoor-fixture
#   and bench_delta_parts; default: built in build-bench), BENCH_DIR (default /tmp/brenmoor-bench-delta),
#   ZSYNC_MINUTES (zsync's time limit, default 30; a zsync stopped there shows that time and 0 bytes).
# Installs Debian's zsync and lighttpd when missing. Not part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
rounds=3
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=${2:?--rounds needs a number}; shift 2 ;;
    -h|--help) sed -n '2,/^# Installs/p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "--rounds needs a positive number" >&2; exit 2; }

bench=${BENCH_DIR:-/tmp/brenmoor-bench-delta}
zsync_minutes=${ZSYNC_MINUTES:-30}
token=admin-token
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

install_tools() {
  local missing=()
  command -v zsync >/dev/null || missing+=(zsync)
  command -v lighttpd >/dev/null || missing+=(lighttpd)
  command -v b3sum >/dev/null || missing+=(b3sum)
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
}

build_binaries() {
  if [ -n "${BUILD_DIR:-}" ]; then
    build_dir=$(cd "$BUILD_DIR" && pwd)
  else
    build_dir=$repo/build-bench
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENMOOR_TESTS=OFF >/dev/null
  fi
  cmake --build "$build_dir" -j "${BUILD_JOBS:-2}" --target brenmoor-cli brenmoor-devserver brenmoor-fixture bench_delta_parts >/dev/null
  client_version=$(grep -o 'CLIENT_VERSION\[\] = "[^"]*"' "$build_dir/generated/build_info.hpp" | cut -d'"' -f2)
}

# The build pair, generated once and kept.
generate() {
  [ -f "$bench/builds.done" ] && return
  rm -rf "$bench/builds"
  mkdir -p "$bench/builds/one/media" "$bench/builds/two/cinematics"
  echo "generating the build pair in $bench/builds"
  python3 "$repo/bench/make_delta_builds.py" "$bench/builds"
  touch "$bench/builds.done"
}

lo_bytes() { awk '/^ *lo:/ { sub(/^ *lo:/, ""); print $1 }' /proc/net/dev; }

start_devserver() {
  mkdir -p "$bench/server/served"
  "$build_dir/bin/brenmoor-fixture" state "$bench/server" --users admin \
    --playtest delta --name Delta --folder served --command game --timestamp 1
  serve_build one
  "$build_dir/bin/brenmoor-devserver" --data "$bench/server" --listen 127.0.0.1:0 \
    --min-client-version "$client_version" >"$bench/devserver.out" 2>"$bench/devserver.err" &
  pids+=($!)
  for _ in $(seq 100); do
    server_url=$(sed -n 's/^listening on //p' "$bench/devserver.out" | head -n 1)
    [ -n "$server_url" ] && break
    sleep 0.1
  done
  [ -n "$server_url" ] || { echo "the dev server did not start" >&2; exit 1; }
  wait_for_build media/movie.bin
}

api() { curl -sS -H "Authorization: Bearer $token" -H "X-Client-Version: $client_version" "$@"; }

# Waits until the manifest lists `path`: while a rebuild runs the previous build is served.
wait_for_build() {
  local path=$1
  for _ in $(seq 600); do
    api "$server_url/api/playtests/delta/manifest" 2>/dev/null | grep -q "\"$path\"" && return
    sleep 0.5
  done
  echo "the dev server did not build the playtest" >&2
  exit 1
}

# Hard links of one build's files in the served folder (the dev server reads local sources there).
serve_build() {
  rm -rf "$bench/server/served"
  cp -al "$bench/builds/$1" "$bench/server/served"
}

switch_build() {
  serve_build two
  api -X POST -o /dev/null "$server_url/api/admin/playtests/delta/rebuild"
  wait_for_build cinematics/movie.bin
}

# A client folder holding build one, synced (its cache written), from a kept copy.
client_at_build_one() {
  local dir=$1
  rm -rf "$dir"
  cp -a "$bench/client-one" "$dir"
}

sync_in() {
  (cd "$1" && "$build_dir/bin/brenmoor-cli" sync delta)
}

median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# Runs a command, appending "seconds bytes" to the file named by $1.
measure() {
  local out=$1; shift
  local before after start end
  before=$(lo_bytes)
  start=$(date +%s.%N)
  "$@" >"$bench/last.log" 2>&1 || { cat "$bench/last.log" >&2; exit 1; }
  end=$(date +%s.%N)
  after=$(lo_bytes)
  echo "$(echo "$end - $start" | bc -l) $((after - before))" >>"$out"
}

start_lighttpd() {
  mkdir -p "$bench/www"
  rm -f "$bench/www"/*
  ln -f "$bench/builds/two/pack.bin" "$bench/www/pack.bin"
  ln -f "$bench/builds/two/cinematics/movie.bin" "$bench/www/movie.bin"
  local port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat >"$bench/lighttpd.conf" <<EOF
server.document-root = "$bench/www"
server.port = $port
server.bind = "127.0.0.1"
server.errorlog = "$bench/lighttpd.err"
EOF
  lighttpd -D -f "$bench/lighttpd.conf" &
  pids+=($!)
  www="http://127.0.0.1:$port"
  if [ ! -f "$bench/www.zsync.done" ] || [ "$bench/www.zsync.done" -ot "$bench/builds.done" ]; then
    echo "zsyncmake of the new files"
    mkdir -p "$bench/zs"
    zsyncmake -u "pack.bin" -o "$bench/zs/pack.bin.zsync" "$bench/www/pack.bin" >/dev/null
    zsyncmake -u "movie.bin" -o "$bench/zs/movie.bin.zsync" "$bench/www/movie.bin" >/dev/null
    touch "$bench/www.zsync.done"
  fi
  cp "$bench/zs/"*.zsync "$bench/www/"
  sleep 0.5
}

zsync_both() {
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir"
  (cd "$dir" && timeout "$((zsync_minutes * 60))" zsync -q -i "$bench/builds/one/pack.bin" -o pack.bin "$www/pack.bin.zsync" &&
    zsync -q -i "$bench/builds/one/media/movie.bin" -o movie.bin "$www/movie.bin.zsync")
}

floor() {
  cp "$bench/builds/one/pack.bin" "$bench/floor.bin" && b3sum "$bench/floor.bin" >/dev/null && rm -f "$bench/floor.bin"
}

main() {
  install_tools
  build_binaries
  generate
  start_devserver
  mkdir -p "$bench/client-one"
  printf '[client]\nserver_url=%s\nsession_token=%s\n' "$server_url" "$token" >"$bench/client-one/client.ini"
  rm -rf "$bench/client-one/playtests" "$bench/client-one/library.json"
  sync_in "$bench/client-one" >/dev/null
  switch_build
  start_lighttpd
  rm -f "$bench"/fig.*
  for round in $(seq "$rounds"); do
    echo "round $round"
    client_at_build_one "$bench/client"
    sync 2>/dev/null
    measure "$bench/fig.ours" sync_in "$bench/client"
    cmp "$bench/client/playtests/delta/pack.bin" "$bench/builds/two/pack.bin"
    grep -h "^Reused" "$bench/last.log" || true
    if [ "$round" = 1 ]; then  # zsync takes long on a 1 GiB seed: one round, at most ZSYNC_MINUTES
      if (measure "$bench/fig.zsync" zsync_both "$bench/zsync-out"); then
        cmp "$bench/zsync-out/pack.bin" "$bench/builds/two/pack.bin"
      else
        echo "zsync did not finish within $zsync_minutes minutes"
        echo "$((zsync_minutes * 60)) 0" >"$bench/fig.zsync"
      fi
    fi
    rm -rf "$bench/whole"
    mkdir -p "$bench/whole"
    cp "$bench/client-one/client.ini" "$bench/whole/"
    measure "$bench/fig.whole" sync_in "$bench/whole"
    measure "$bench/fig.floor" floor
  done
  local limit=$((16 * 4096 + 1048576))
  echo
  echo "medians of $rounds round(s): seconds, bytes over the loopback"
  for tool in ours zsync whole floor; do
    printf '  %-6s %8.2f s  %14d bytes\n' "$tool" "$(cut -d' ' -f1 "$bench/fig.$tool" | median)" \
      "$(cut -d' ' -f2 "$bench/fig.$tool" | median | cut -d. -f1)"
  done
  echo "  limit: $limit bytes differ (16 x 4 KiB edited, 1 MiB inserted; the removal and the move cost none)"
  local ours zs
  ours=$(cut -d' ' -f2 "$bench/fig.ours" | median)
  zs=$(cut -d' ' -f2 "$bench/fig.zsync" | median)
  if [ "$zs" != 0 ]; then
    echo "  bytes: ours / zsync = $(echo "$ours / $zs" | bc -l | cut -c1-5), ours / limit = $(echo "$ours / $limit" | bc -l | cut -c1-5)"
  else
    echo "  bytes: ours / limit = $(echo "$ours / $limit" | bc -l | cut -c1-5); zsync's control files alone:" \
      "$(cat "$bench/zs/"*.zsync | wc -c) bytes"
  fi
  echo "  time:  ours / zsync = $(echo "$(cut -d' ' -f1 "$bench/fig.ours" | median) / $(cut -d' ' -f1 "$bench/fig.zsync" | median)" | bc -l | cut -c1-5)," \
    "ours / floor = $(echo "$(cut -d' ' -f1 "$bench/fig.ours" | median) / $(cut -d' ' -f1 "$bench/fig.floor" | median)" | bc -l | cut -c1-5)"
  echo
  echo "the local parts alone, on the old and the new pack:"
  "$build_dir/bin/bench_delta_parts" "$bench/builds/one/pack.bin" "$bench/builds/two/pack.bin" | sed 's/^/  /'
}

main
