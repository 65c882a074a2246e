#!/usr/bin/env bash
# Measures, in one run and on the same cores, what an update costs with `brenmoor-cli sync` and
# with its peers, on four cases (bench/make_delta_cases.py): a pack with scattered edits, an
# insertion, a deletion and a moved 64 MiB file; an archive of many small stored members
# repacked with every header touched; a folder of a few thousand files with some replaced,
# added and removed and one large file moved; a first sync of executables with duplicates.
#   ours    the dev server serves the new build; the client, synced to the old one, syncs it
#   rsync   an rsync daemon serving the new folder; `rsync -a --delete` into a copy of the old
#           (with -z on the first sync, rsync's compressed mode)
#   zsync   zsyncmake's control files served with the new files by nginx; zsync per file, the
#           old file at the same path as its seed
#   casync  `casync make --without=all`, index and store served by nginx; `casync extract` with
#           the old folder as its seed
# Bytes on the wire are the loopback interface's, in a network namespace of this script's own
# (packets, headers, every tool's index and control files included); times are the client's
# wall time. Needs root (unshare). Installs rsync, zsync, casync and nginx when missing.
#
# Usage: scripts/bench-delta.sh [--pack MIB] [--cases "pack archive folder first"]
# Environment: BUILD_DIR (an absolute path to a build with brenmoor-cli, brenmoor-devserver,
#   brenmoor-fixture and brenmoor-nginx; default: a Release build in build-bench), BENCH_DIR
#   (default /tmp/brenmoor-bench-delta). Not part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-build.sh
repo=$PWD
pack=256
cases="pack archive folder first"
while [ $# -gt 0 ]; do
  case "$1" in
    --pack) pack=${2:?}; shift 2 ;;
    --cases) cases=${2:?}; shift 2 ;;
    -h|--help) sed -n '2,/^# Environment/p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done
if [ "${BENCH_NETNS:-}" != 1 ]; then
  exec unshare --net env BENCH_NETNS=1 bash "$0" --pack "$pack" --cases "$cases"
fi
ip link set lo up
bench=${BENCH_DIR:-/tmp/brenmoor-bench-delta}
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

install_tools() {
  local missing=() tool
  for tool in rsync zsync casync nginx b3sum; do command -v "$tool" >/dev/null || missing+=("$tool"); done
  [ ${#missing[@]} -eq 0 ] && return
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}


# /proc/net/dev shows this process's namespace (sysfs would show the one it was mounted in).
lo_bytes() { awk '/^ *lo:/ { sub(/^ *lo:/, ""); print $1 }' /proc/net/dev; }

# Runs a command; prints "seconds bytes".
measure() {
  local before start end after
  before=$(lo_bytes)
  start=$(date +%s.%N)
  "$@" >"$bench/last.log" 2>&1 || { cat "$bench/last.log" >&2; exit 1; }
  end=$(date +%s.%N)
  after=$(lo_bytes)
  awk -v s="$start" -v e="$end" -v b="$((after - before))" 'BEGIN { printf "%.2f %d\n", e - s, b }'
}

same_tree() { diff -r "$1" "$2" >/dev/null || { echo "$3: the tree differs from the new build" >&2; exit 1; }; }

# ---- ours --------------------------------------------------------------------------------------

start_devserver() {
  rm -rf "$bench/server"
  mkdir -p "$bench/server"
  cp -al "$1" "$bench/server/served"
  "$build_dir/bin/brenmoor-fixture" state "$bench/server" --users guest,admin --playtest alpha --name Alpha --folder served
  "$build_dir/bin/brenmoor-devserver" --data "$bench/server" --listen 127.0.0.1:0 >"$bench/devserver.out" 2>"$bench/devserver.err" &
  pids+=($!)
  devserver_pid=$!
  server_url=""
  for _ in $(seq 600); do
    server_url=$(sed -n 's/^listening on //p' "$bench/devserver.out")
    [ -n "$server_url" ] && grep -q '^build of alpha finished' "$bench/devserver.err" && return
    sleep 0.1
  done
  echo "the dev server did not build the playtest" >&2
  exit 1
}

client_sync() { (cd "$1" && "$build_dir/bin/brenmoor-cli" sync alpha); }

run_ours() {
  local case=$1 client=$bench/ours-client
  rm -rf "$client"
  mkdir -p "$client"
  if [ "$case" != first ]; then
    start_devserver "$bench/cases/$case/old"
    printf '[client]\nserver_url=%s\nsession_token=guest-token\n' "$server_url" >"$client/client.ini"
    client_sync "$client" >/dev/null
    kill "$devserver_pid"
    wait "$devserver_pid" 2>/dev/null || true
  fi
  start_devserver "$bench/cases/$case/new"
  printf '[client]\nserver_url=%s\nsession_token=guest-token\n' "$server_url" >"$client/client.ini"
  sync
  measure client_sync "$client"
  same_tree "$bench/cases/$case/new" "$client/playtests/alpha" ours
  kill "$devserver_pid"
  wait "$devserver_pid" 2>/dev/null || true
}

# ---- rsync -------------------------------------------------------------------------------------

run_rsync() {
  local case=$1 dest=$bench/rsync-dest port compress=()
  [ "$case" = first ] && compress=(-z)
  rm -rf "$dest"
  cp -a "$bench/cases/$case/old" "$dest"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  printf 'use chroot = no\n[new]\npath = %s\nread only = yes\n' "$bench/cases/$case/new" >"$bench/rsyncd.conf"
  rsync --daemon --no-detach --config="$bench/rsyncd.conf" --address=127.0.0.1 --port="$port" &
  local pid=$!
  for _ in $(seq 100); do rsync "rsync://127.0.0.1:$port/" >/dev/null 2>&1 && break; sleep 0.1; done
  sync
  measure rsync -a --delete "${compress[@]}" --exclude=.done "rsync://127.0.0.1:$port/new/" "$dest/"
  same_tree "$bench/cases/$case/new" "$dest" rsync
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

# ---- zsync and casync, served by nginx ---------------------------------------------------------

start_static() {
  rm -rf "$bench/nginx"
  "$build_dir/bin/brenmoor-nginx" "$bench/nginx" --static "$1" >"$bench/nginx.out" 2>"$bench/nginx.err" &
  pids+=($!)
  static_pid=$!
  static_url=""
  for _ in $(seq 100); do
    static_url=$(sed -n 's/^listening on //p' "$bench/nginx.out")
    [ -n "$static_url" ] && curl -s -o /dev/null "${static_url}.ready" && return
    sleep 0.1
  done
  echo "nginx did not start" >&2
  exit 1
}

stop_static() {
  kill "$static_pid"
  wait "$static_pid" 2>/dev/null || true
}

zsync_all() {
  local case=$1 dest=$2 relative seed
  (cd "$bench/cases/$case/new" && find . -type f ! -name .done -printf '%P\n') | while read -r relative; do
    mkdir -p "$dest/$(dirname "$relative")"
    seed=()
    [ -f "$bench/cases/$case/old/$relative" ] && seed=(-i "$bench/cases/$case/old/$relative")
    (cd "$dest/$(dirname "$relative")" &&
      zsync -q "${seed[@]}" -o "$(basename "$relative")" "${static_url}zsync/$relative.zsync")
    rm -f "$dest/$relative.zs-old"
  done
}

run_zsync() {
  local case=$1 www=$bench/zsync-www dest=$bench/zsync-dest relative
  if [ ! -f "$www/.$case" ]; then
    rm -rf "$www"
    mkdir -p "$www"
    cp -al "$bench/cases/$case/new" "$www/files"
    (cd "$www/files" && find . -type f ! -name .done -printf '%P\n') | while read -r relative; do
      mkdir -p "$www/zsync/$(dirname "$relative")"
      # The file's URL relative to its control file's: one "../" for each folder of the path.
      up=$(echo "$relative" | awk -F/ '{ for (i = 1; i < NF; i++) printf "../" }')
      zsyncmake -u "$up../files/$relative" -o "$www/zsync/$relative.zsync" "$www/files/$relative" >/dev/null
    done
    touch "$www/.$case"
  fi
  start_static "$www"
  rm -rf "$dest"
  mkdir -p "$dest"
  sync
  measure zsync_all "$case" "$dest"
  same_tree "$bench/cases/$case/new" "$dest" zsync
  stop_static
}

run_casync() {
  local case=$1 www=$bench/casync-www dest=$bench/casync-dest seed=()
  if [ ! -f "$www/.$case" ]; then
    rm -rf "$www"
    mkdir -p "$www"
    casync make --without=all --store="$www/store.castr" "$www/new.caidx" "$bench/cases/$case/new" >/dev/null
    touch "$www/.$case"
  fi
  start_static "$www"
  rm -rf "$dest"
  [ "$case" != first ] && seed=(--seed="$bench/cases/$case/old")
  sync
  measure casync extract --without=all "${seed[@]}" --store="${static_url}store.castr" "${static_url}new.caidx" "$dest"
  rm -f "$dest/.done"
  same_tree "$bench/cases/$case/new" "$dest" casync
  stop_static
}

# ---- the table ---------------------------------------------------------------------------------

main() {
  install_tools
  BUILD_JOBS=${BUILD_JOBS:-$(nproc)} bench_build brenmoor-cli brenmoor-devserver brenmoor-fixture brenmoor-nginx
  python3 bench/make_delta_cases.py "$bench/cases" "$pack"
  local case tool figures raw
  printf '%-8s %-7s %14s %9s\n' case tool bytes seconds
  for case in $cases; do
    raw=$(du -sb --exclude=.done "$bench/cases/$case/new" | cut -f1)
    for tool in ours rsync zsync casync; do
      figures=$("run_$tool" "$case")
      printf '%-8s %-7s %14s %9s\n' "$case" "$tool" "${figures#* }" "${figures% *}"
      echo "$case $tool $figures" >>"$bench/table.$$"
    done
    awk -v c="$case" -v raw="$raw" '$1 == c { b[$2] = $4; t[$2] = $3 } END {
      fewest = b["rsync"]; if (b["zsync"] < fewest) fewest = b["zsync"]; if (b["casync"] < fewest) fewest = b["casync"]
      printf "%-8s bytes: ours / fewest of the peers = %.3f; time: ours / rsync = %.3f", c, b["ours"] / fewest, t["ours"] / t["rsync"]
      if (c == "first") printf "; ours / raw size (%d) = %.3f", raw, b["ours"] / raw
      printf "\n" }' "$bench/table.$$"
  done
  rm -f "$bench/table.$$"
}

main
