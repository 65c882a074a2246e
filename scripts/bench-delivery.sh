#!/usr/bin/env bash
# Measures what the origin serves when testers take a build through an office cache: CLIENTS
# processes of `brenmoor-cli sync` (PARALLEL at a time, each in a folder of its own) take a build
# of SIZE MiB, then a new build with 1 MiB changed in one file (a delta), first straight from
# the dev server, then through nginx as an office cache (brenmoor-nginx --office-cache: ranges
# cached in slices, one upstream fetch per piece) in front of the dev server's content store. It prints, per
# phase, the body bytes the dev server sent for files and chunk indexes (its "bytes_sent"
# counters), the bytes the clients received, and the wall time.
#
# Usage: scripts/bench-delivery.sh [--clients N] [--parallel P] [--size MIB] [--slice S]
#   (20, 5, 256, 32k: the cache's piece; a range costs the origin the pieces it touches)
# Environment: BUILD_DIR (a build with brenmoor-cli, brenmoor-devserver, brenmoor-fixture and
#   brenmoor-nginx, an absolute path; default: a Release build in build-bench), BENCH_DIR (default
#   /tmp/brenmoor-bench-delivery). Not part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-build.sh
repo=$PWD
clients=20
parallel=5
size=256
slice=32k
while [ $# -gt 0 ]; do
  case "$1" in
    --clients) clients=${2:?}; shift 2 ;;
    --parallel) parallel=${2:?}; shift 2 ;;
    --size) size=${2:?}; shift 2 ;;
    --slice) slice=${2:?}; shift 2 ;;
    -h|--help) sed -n '2,/^# Environment/p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done
bench=${BENCH_DIR:-/tmp/brenmoor-bench-delivery}
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT


# Build one: eight files of SIZE/8 MiB; build two: the same with 1 MiB rewritten in the middle of
# the fourth (hard links for the others).
generate() {
  local stamp=$bench/builds-$size.done
  [ -f "$stamp" ] && return
  rm -rf "$bench/builds"
  mkdir -p "$bench/builds/one/data" "$bench/builds/two/data"
  local each=$((size / 8))
  for i in 1 2 3 4 5 6 7 8; do
    head -c "$((each << 20))" /dev/urandom >"$bench/builds/one/data/part$i.pak"
    [ "$i" = 4 ] || ln "$bench/builds/one/data/part$i.pak" "$bench/builds/two/data/part$i.pak"
  done
  cp "$bench/builds/one/data/part4.pak" "$bench/builds/two/data/part4.pak"
  head -c "$((1 << 20))" /dev/urandom |
    dd of="$bench/builds/two/data/part4.pak" bs=1M seek="$((each / 2))" conv=notrunc status=none
  touch "$stamp"
}

serve_build() {
  rm -rf "$bench/server/served"
  cp -al "$bench/builds/$1" "$bench/server/served"
}

# Starts the dev server (options in "$@") with its control channel on fd 8 (commands) and fd 7
# (answers); sets $server_url.
start_devserver() {
  rm -rf "$bench/server" "$bench/control"
  mkdir -p "$bench/server"
  serve_build one
  "$build_dir/bin/brenmoor-fixture" state "$bench/server" --users guest,admin --playtest alpha --name Alpha --folder served
  mkfifo "$bench/control.in" "$bench/control.out"
  "$build_dir/bin/brenmoor-devserver" --data "$bench/server" --listen 127.0.0.1:0 --faults "$@" \
    <"$bench/control.in" >"$bench/control.out" 2>"$bench/devserver.log" &
  pids+=($!)
  exec 8>"$bench/control.in" 7<"$bench/control.out"
  local line
  read -r line <&7
  server_url=${line#listening on }
  control '{"cmd":"wait_builds"}' >/dev/null
}

stop_devserver() {
  exec 8>&- 7<&-
  rm -f "$bench/control.in" "$bench/control.out"
}

control() {
  local answer
  echo "$1" >&8
  read -r answer <&7
  echo "$answer"
}

origin_bytes() {
  control '{"cmd":"bytes_sent"}' | python3 -c 'import json, sys; a = json.load(sys.stdin); print(a["files"] + a["indexes"])'
}

new_build() {
  serve_build two
  curl -sS -X POST -H "Authorization: Bearer admin-token" "$server_url/api/admin/playtests/alpha/rebuild" >/dev/null
  control '{"cmd":"wait_builds"}' >/dev/null
}

# CLIENTS syncs, PARALLEL at a time; prints the wall time in seconds.
sync_all() {
  local started
  started=$(date +%s.%N)
  seq "$clients" | xargs -P "$parallel" -I{} sh -c \
    'cd "$1/clients/{}" && "$2" sync alpha >sync.out 2>sync.err || { cat sync.err >&2; exit 1; }' _ "$bench" \
    "$build_dir/bin/brenmoor-cli"
  awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f\n", b - a }'
}

make_clients() {
  rm -rf "$bench/clients"
  for i in $(seq "$clients"); do
    mkdir -p "$bench/clients/$i"
    printf '[client]\nserver_url=%s\nsession_token=guest-token\n' "$server_url" >"$bench/clients/$i/client.ini"
  done
}

# The bytes nginx sent to the clients since line $1 of its access log.
cache_sent() {
  tail -n "+$(($1 + 1))" "$bench/nginx/access.log" | sed -n 's/.* bytes=\([0-9]*\)$/\1/p' | awk '{ s += $1 } END { printf "%.0f\n", s }'
}

row() { printf '%-22s %-14s %14s %16s %8s s\n' "$@"; }

# The bytes the clients received since line $1 of the cache's access log, or, straight from the
# server (no log), the origin's own.
received() {
  if [ -f "$bench/nginx/access.log" ]; then cache_sent "$1"; else echo "$2"; fi
}

# Both phases against the started server: a first sync, then a new build as a delta. Sets
# ${1}_first and ${1}_delta to the origin's bytes of each.
measure() {
  local route=$1 label=$2 t before lines sent
  make_clients
  lines=$(log_lines)
  t=$(sync_all)
  sent=$(origin_bytes)
  row "first sync" "$label" "$sent" "$(received "$lines" "$sent")" "$t"
  printf -v "${route}_first" '%s' "$sent"
  new_build
  before=$(origin_bytes)
  lines=$(log_lines)
  t=$(sync_all)
  sent=$(($(origin_bytes) - before))
  row "delta (1 MiB changed)" "$label" "$sent" "$(received "$lines" "$sent")" "$t"
  printf -v "${route}_delta" '%s' "$sent"
  stop_devserver
}

log_lines() { if [ -f "$bench/nginx/access.log" ]; then wc -l <"$bench/nginx/access.log"; else echo 0; fi; }

run_direct() {
  rm -rf "$bench/nginx"
  start_devserver
  measure direct "direct"
}

run_cached() {
  rm -rf "$bench/nginx" "$bench/upstream"
  mkfifo "$bench/upstream"
  "$build_dir/bin/brenmoor-nginx" "$bench/nginx" --office-cache "$slice" <"$bench/upstream" >"$bench/nginx.out" 2>"$bench/nginx.err" &
  pids+=($!)
  exec 9>"$bench/upstream"
  local cache_url=""
  for _ in $(seq 100); do
    cache_url=$(sed -n 's/^listening on //p' "$bench/nginx.out")
    [ -n "$cache_url" ] && break
    sleep 0.1
  done
  [ -n "$cache_url" ] || { cat "$bench/nginx.err" >&2; exit 1; }
  rm -rf "$bench/store"
  start_devserver --content-store "$bench/store" --content-url "$cache_url"
  echo "$server_url/content/" >&9
  exec 9>&-
  for _ in $(seq 100); do curl -s -o /dev/null "${cache_url}.ready" && break; sleep 0.1; done
  measure cached "office cache"
}

mkdir -p "$bench"
bench_build brenmoor-cli brenmoor-devserver brenmoor-fixture brenmoor-nginx
generate
echo "$clients clients, $parallel at a time, a build of $size MiB; bytes are body bytes of files and chunk indexes"
row "phase" "route" "origin sent" "clients received" "wall"
run_direct
run_cached
one_first=$((direct_first / clients))
one_delta=$((direct_delta / clients))
awk -v cf="$cached_first" -v of="$one_first" -v cd="$cached_delta" -v od="$one_delta" -v n="$clients" 'BEGIN {
  printf "origin through the cache: first sync %.3f x one client'"'"'s, delta %.3f x one client'"'"'s (without the cache: %d x)\n",
    cf / of, cd / (od > 0 ? od : 1), n }'
