#!/usr/bin/env bash
# Measures `brenmoor-cli sync` against public tools on the same machine, in one run:
#   (a) a first sync into an empty folder   vs  curl --parallel --parallel-max 6 on the same URLs
#   (b) a sync without sync-cache.json      vs  b3sum over the same files
#   (c) a sync of 100,000 small files with a warm cache  vs  a stat-only walk (find -printf)
#   (d) the download limit: a first sync limited to 20 MiB/s, stopped after ten seconds, against
#       the limit (the six threads together within 10 % of it); and first syncs with
#       --limit-rate 0 against curl as in (a), for the limiter's cost when no limit is set
# and prints each round, the medians, the ratios (ours / theirs) and the peak memory of (a) and (c).
#
# Usage: scripts/bench-sync.sh [--rounds N] [--quick] [--warm] [--cases abcd]
#   --rounds N  rounds per case and tool (default 3)
#   --cases     which of the cases to run (default abcd; b needs a's synced folder)
#   --quick     a small variant (about 200 MiB in 200 files; 10,000 small files) to try it fast
#   --warm      in case (b), only runs with the files in memory (by default there is also a
#               series with the page cache dropped before each run, when this process may
#               write /proc/sys/vm/drop_caches)
# Environment:
#   BUILD_DIR   an existing build folder (an absolute path) in which brenmoor-cli,
#               brenmoor-devserver and brenmoor-fixture are brought up to date;
#               without it the script builds them in build-bench (Release)
#   BENCH_DIR   work folder (default /tmp/brenmoor-bench); the generated playtests are kept
#               there and reused by later runs with the same sizes
# Not part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-build.sh
repo=$PWD

rounds=3
quick=0
warm=0
cases=abcd
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=${2:?--rounds needs a number}; shift 2 ;;
    --quick) quick=1; shift ;;
    --warm) warm=1; shift ;;
    --cases) cases=${2:?--cases needs letters out of abcd}; shift 2 ;;
    -h|--help) sed -n '2,/^# Not part/p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "--rounds needs a positive number" >&2; exit 2; }
[[ "$cases" =~ ^a?b?c?d?$ && -n "$cases" ]] || { echo "--cases takes a, b, c and d in that order" >&2; exit 2; }
wants() { [[ "$cases" == *"$1"* ]]; }

if [ "$quick" = 1 ]; then
  mixed_args=(--files 200 --mib 200 --large 1)
  small_args=(--files 10000 --folders 100)
else
  mixed_args=(--files 2000 --mib 2048 --large 12)
  small_args=(--files 100000 --folders 1000)
fi

bench_dir=${BENCH_DIR:-/tmp/brenmoor-bench}
token=guest-token
server_pid=""

# ---- set-up ----

check_tools() {
  local missing=()
  for tool in curl b3sum python3 openssl find; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  [ -x /usr/bin/time ] || missing+=("/usr/bin/time (Debian package time)")
  if [ ${#missing[@]} -gt 0 ]; then
    echo "missing: ${missing[*]}; run scripts/install-deps.sh" >&2
    exit 1
  fi
}

build_binaries() {
  bench_build brenmoor-cli brenmoor-devserver brenmoor-fixture
  cli=$build_dir/bin/brenmoor-cli
  devserver=$build_dir/bin/brenmoor-devserver
  for binary in "$cli" "$devserver" "$build_dir/bin/brenmoor-fixture"; do
    [ -x "$binary" ] || { echo "not built: $binary" >&2; exit 1; }
  done
  client_version=$(grep -o 'CLIENT_VERSION\[\] = "[^"]*"' "$build_dir/generated/build_info.hpp" | cut -d'"' -f2)
  [ -n "$client_version" ] || { echo "no CLIENT_VERSION in $build_dir/generated/build_info.hpp" >&2; exit 1; }
}

# Generates DIR with the generator's arguments unless a finished one with the same arguments is there.
generate() {
  local dir=$1; shift
  local wanted="$*"
  if [ -f "$dir.done" ] && [ "$(cat "$dir.done")" = "$wanted" ]; then return; fi
  rm -rf "$dir" "$dir.done"
  echo "generating $dir ($wanted)"
  python3 "$repo/bench/make_playtest.py" "$@" "$dir"
  echo "$wanted" >"$dir.done"
}

generate_playtests() {
  local tag=full
  [ "$quick" = 1 ] && tag=quick
  mixed_dir=$bench_dir/data/$tag-mixed
  small_dir=$bench_dir/data/$tag-small
  mkdir -p "$bench_dir/data"
  generate "$mixed_dir" mixed "${mixed_args[@]}"
  generate "$small_dir" small "${small_args[@]}"
}

write_server_state() {
  # The dev server reads local sources only inside its --data folder: the generated playtests'.
  server_data=$bench_dir/data
  "$build_dir/bin/brenmoor-fixture" state "$server_data" --users guest \
    --playtest alpha --name Alpha --folder "$(basename "$mixed_dir")" \
    --playtest tiles --name Tiles --folder "$(basename "$small_dir")"
}

stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}

start_server() {
  mkdir -p "$bench_dir/logs"
  : >"$bench_dir/logs/devserver.out"  # read below, maybe before the background job opens it
  "$devserver" --data "$server_data" --listen 127.0.0.1:0 --min-client-version "$client_version" \
    >"$bench_dir/logs/devserver.out" 2>"$bench_dir/logs/devserver.err" &
  server_pid=$!
  trap stop_server EXIT
  server_url=""
  for _ in $(seq 300); do
    server_url=$(sed -n 's/^listening on //p' "$bench_dir/logs/devserver.out" | head -n 1)
    [ -n "$server_url" ] && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$bench_dir/logs/devserver.err" >&2; exit 1; }
    sleep 0.1
  done
  [ -n "$server_url" ] || { echo "the dev server did not start" >&2; exit 1; }
  echo "dev server at $server_url (client version $client_version)"
}

api_get() {
  curl -sS -H "Authorization: Bearer $token" -H "X-Client-Version: $client_version" "$@"
}

# Every playtest is built (walked and hashed) at start-up; the manifest answers 409 until then.
wait_for_build() {
  local slug=$1 status
  for _ in $(seq 1200); do
    status=$(api_get -o /dev/null -w '%{http_code}' "$server_url/api/playtests/$slug/manifest")
    case "$status" in
      200) return ;;
      409) sleep 0.5 ;;
      *) echo "manifest of $slug: HTTP $status" >&2; exit 1 ;;
    esac
  done
  echo "the dev server did not finish building $slug" >&2
  exit 1
}

# A curl config with the same headers the client sends and one url/output pair per manifest file.
write_curl_config() {
  local slug=$1 config=$2 out_dir=$3
  api_get "$server_url/api/playtests/$slug/manifest" | python3 -c '
import json, sys, urllib.parse
base, slug, token, version, out_dir = sys.argv[1:6]
def quoted(text):
    return "\"" + text.replace("\\", "\\\\").replace("\"", "\\\"") + "\""
print("header = " + quoted("Authorization: Bearer " + token))
print("header = " + quoted("X-Client-Version: " + version))
for f in json.load(sys.stdin)["manifest"]["files"]:
    print("url = " + quoted(f"{base}/api/playtests/{slug}/files/" + urllib.parse.quote(f["path"], safe="/")))
    print("output = " + quoted(out_dir + "/" + f["path"]))
' "$server_url" "$slug" "$token" "$client_version" "$out_dir" >"$config"
}

# A client folder: client.ini pointing at the dev server with the guest's token.
make_client_folder() {
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir"
  point_client_folder "$dir"
}

# Points a client folder, synced files kept, at this run's dev server.
point_client_folder() {
  printf '[client]\nserver_url=%s\nsession_token=%s\n' "$server_url" "$token" >"$1/client.ini"
}

# ---- measuring ----

# Runs a command, sets $seconds (wall clock), $cpu (user + system seconds, children included)
# and $peak_kib (maximum resident set size); output goes to the log. A failure stops the run.
timed() {
  local log=$1; shift
  local start end
  start=$(date +%s.%N)
  if ! /usr/bin/time -o "$log.time" -f '%M %U %S' "$@" >"$log" 2>&1; then
    echo "failed: $* (see $log)" >&2
    tail -n 5 "$log" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  seconds=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
  read -r peak_kib user_seconds system_seconds < <(tail -n 1 "$log.time")
  cpu=$(awk -v u="$user_seconds" -v s="$system_seconds" 'BEGIN { printf "%.2f", u + s }')
}

sync_in() {  # sync_in DIR SLUG LOG: brenmoor-cli sync SLUG run in DIR
  local dir=$1 slug=$2 log=$3
  timed "$log" env -C "$dir" "$cli" sync "$slug"
  grep -q '^Sync complete: ' "$log" || { echo "no \"Sync complete\" line in $log" >&2; exit 1; }
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { printf '%s\n' "$@" | sort -g | tail -n 1; }
minimum() { printf '%s\n' "$@" | sort -g | head -n 1; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

# report NAME TARGET "OURS_TIMES" "THEIRS_TIMES": prints the ratio of the medians (judged against
# the target) and of the best rounds, and remembers the line for the summary.
report() {
  local name=$1 target=$2 ours_median theirs_median ours_best theirs_best line
  read -ra ours_times <<<"$3"
  read -ra theirs_times <<<"$4"
  ours_median=$(median "${ours_times[@]}"); theirs_median=$(median "${theirs_times[@]}")
  ours_best=$(minimum "${ours_times[@]}"); theirs_best=$(minimum "${theirs_times[@]}")
  line=$(awk -v n="$name" -v t="$target" -v a="$ours_median" -v b="$theirs_median" \
    -v c="$ours_best" -v d="$theirs_best" 'BEGIN {
      r = a / b
      printf "%-40s median %.3f s / %.3f s = %.2f (target <= %s: %s); best %.3f s / %.3f s = %.2f",
        n, a, b, r, t, (r <= t + 0.005) ? "met" : "MISSED", c, d, c / d }')
  echo "  $line"
  summary+=("$line")
}

drop_page_cache() {
  [ "$warm" = 1 ] && return 1
  sync
  { echo 1 >/proc/sys/vm/drop_caches; } 2>/dev/null
}

case_a_first_sync() {
  local ours=() theirs=() ours_peak=() theirs_peak=() ours_line
  local client=$bench_dir/run/a-client curl_dir=$bench_dir/run/a-curl config=$bench_dir/run/a-curl.config
  mkdir -p "$bench_dir/run"
  write_curl_config alpha "$config" "$curl_dir"
  echo
  echo "== (a) first sync of alpha ($mixed_summary) into an empty folder"
  echo "   ours:   (cd $client && brenmoor-cli sync alpha)"
  echo "   theirs: curl -sS --fail --parallel --parallel-max 6 --create-dirs --config $config"
  for round in $(seq "$rounds"); do
    make_client_folder "$client"
    sync
    sync_in "$client" alpha "$bench_dir/logs/a-ours-$round.log"
    ours+=("$seconds"); ours_peak+=("$peak_kib")
    ours_line="ours $seconds s (cpu $cpu s), peak $(mib "$peak_kib")"
    rm -rf "$curl_dir"
    sync
    timed "$bench_dir/logs/a-curl-$round.log" \
      curl -sS --fail --parallel --parallel-max 6 --create-dirs --config "$config"
    theirs+=("$seconds"); theirs_peak+=("$peak_kib")
    echo "   round $round: $ours_line | curl $seconds s (cpu $cpu s), peak $(mib "$peak_kib")"
  done
  report "(a) first sync vs curl --parallel-max 6:" 1.1 "${ours[*]}" "${theirs[*]}"
  peak_a=$(maximum "${ours_peak[@]}")
  echo "  peak memory: ours $(mib "$peak_a"), curl $(mib "$(maximum "${theirs_peak[@]}")")"
  diff -rq "$client/playtests/alpha" "$curl_dir" >/dev/null || { echo "the synced folder differs from curl's" >&2; exit 1; }
}

# One (b) series: cold drops the page cache before every run, warm reads the files from memory.
rehash_series() {
  local mode=$1 ours=() theirs=() ours_line
  local client=$bench_dir/run/a-client
  echo "   $mode page cache:"
  if [ "$mode" = warm ]; then  # one untimed read so that every file is in memory
    find "$client/playtests/alpha" -type f -print0 | xargs -0 cat >/dev/null
  fi
  for round in $(seq "$rounds"); do
    rm -f "$client/playtests/alpha.sync-cache.json"
    if [ "$mode" = cold ]; then drop_page_cache; fi
    sync_in "$client" alpha "$bench_dir/logs/b-$mode-ours-$round.log"
    grep -q '^Nothing to download' "$bench_dir/logs/b-$mode-ours-$round.log" ||
      { echo "(b) downloaded files: see $bench_dir/logs/b-$mode-ours-$round.log" >&2; exit 1; }
    ours+=("$seconds")
    ours_line="ours $seconds s (cpu $cpu s)"
    if [ "$mode" = cold ]; then drop_page_cache; fi
    timed "$bench_dir/logs/b-$mode-b3sum-$round.log" \
      sh -c 'find "$1" -type f -print0 | xargs -0 b3sum >/dev/null' sh "$client/playtests/alpha"
    theirs+=("$seconds")
    echo "   round $round: $ours_line | b3sum $seconds s (cpu $cpu s)"
  done
  report "(b) sync without cache vs b3sum, $mode:" 1.0 "${ours[*]}" "${theirs[*]}"
}

case_b_rehash() {
  local client=$bench_dir/run/a-client
  echo
  echo "== (b) sync of the synced folder without sync-cache.json: every file is hashed"
  point_client_folder "$client"
  echo "   ours:   rm sync-cache.json; (cd $client && brenmoor-cli sync alpha)"
  echo "   theirs: find $client/playtests/alpha -type f -print0 | xargs -0 b3sum >/dev/null"
  echo "           (one b3sum for all files; it hashes one file at a time, each file on up to"
  echo "            $(nproc) threads; ours checks several files at once, one thread each)"
  if drop_page_cache; then
    rehash_series cold
  else
    echo "   (the page cache cannot be dropped here, or --warm: warm runs only)"
  fi
  rehash_series warm
}

case_c_small_files() {
  local ours=() theirs=() ours_peak=() ours_line
  local client=$bench_dir/run/c-client
  echo
  echo "== (c) sync of tiles ($small_summary) with a warm sync-cache.json"
  make_client_folder "$client"
  sync_in "$client" tiles "$bench_dir/logs/c-first.log"
  echo "   (first sync, for the record: $seconds s, peak $(mib "$peak_kib"); cache $(du -h "$client/playtests/tiles.sync-cache.json" | cut -f1))"
  # One untimed round each, so that both start with the folder's metadata in memory.
  sync_in "$client" tiles "$bench_dir/logs/c-warm-up.log"
  find "$client/playtests/tiles" -printf '%s %T@ %p\n' >/dev/null
  echo "   ours:   (cd $client && brenmoor-cli sync tiles)"
  echo "   theirs: find $client/playtests/tiles -printf '%s %T@ %p\\n' >/dev/null"
  for round in $(seq "$rounds"); do
    sync_in "$client" tiles "$bench_dir/logs/c-ours-$round.log"
    grep -q '^Nothing to download' "$bench_dir/logs/c-ours-$round.log" ||
      { echo "(c) downloaded files: see $bench_dir/logs/c-ours-$round.log" >&2; exit 1; }
    ours+=("$seconds"); ours_peak+=("$peak_kib")
    ours_line="ours $seconds s (cpu $cpu s), peak $(mib "$peak_kib")"
    timed "$bench_dir/logs/c-find-$round.log" \
      sh -c 'find "$1" -printf "%s %T@ %p\n" >/dev/null' sh "$client/playtests/tiles"
    theirs+=("$seconds")
    echo "   round $round: $ours_line | find $seconds s (cpu $cpu s)"
  done
  report "(c) warm sync vs stat-only walk:" 2 "${ours[*]}" "${theirs[*]}"
  peak_c=$(maximum "${ours_peak[@]}")
  echo "  peak memory: ours $(mib "$peak_c")"
}

# Bytes under a folder, partial downloads included.
folder_bytes() { find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s }'; }

case_d_download_limit() {
  local client=$bench_dir/run/d-client limit_mib=20 window=10 ours=() theirs=() started ended bytes
  [ "$quick" = 1 ] && window=5  # the quick playtest holds only about ten seconds at the limit
  local curl_dir=$bench_dir/run/d-curl config=$bench_dir/run/d-curl.config
  echo
  echo "== (d) the download limit"
  echo "   limited: (cd $client && timeout -s INT ${window} brenmoor-cli --limit-rate ${limit_mib}M sync alpha)"
  for round in $(seq "$rounds"); do
    make_client_folder "$client"
    sync
    started=$(date +%s.%N)
    env -C "$client" timeout -s INT "$window" "$cli" --limit-rate "${limit_mib}M" sync alpha \
      >"$bench_dir/logs/d-limited-$round.log" 2>&1 || true
    ended=$(date +%s.%N)
    bytes=$(folder_bytes "$client/playtests/alpha")
    awk -v b="$bytes" -v s="$started" -v e="$ended" -v l="$limit_mib" -v r="$round" 'BEGIN {
      rate = b / (e - s) / 1048576
      printf "   round %d: %.1f MiB in %.2f s = %.2f MiB/s against a limit of %d MiB/s (%+.1f %%: %s)\n",
        r, b / 1048576, e - s, rate, l, (rate / l - 1) * 100, (rate >= 0.9 * l && rate <= 1.1 * l) ? "within 10 %" : "OUTSIDE 10 %" }'
  done
  write_curl_config alpha "$config" "$curl_dir"
  echo "   no limit: (cd $client && brenmoor-cli --limit-rate 0 sync alpha) against curl as in (a)"
  for round in $(seq "$rounds"); do
    make_client_folder "$client"
    sync
    timed "$bench_dir/logs/d-ours-$round.log" env -C "$client" "$cli" --limit-rate 0 sync alpha
    ours+=("$seconds")
    rm -rf "$curl_dir"
    sync
    timed "$bench_dir/logs/d-curl-$round.log" \
      curl -sS --fail --parallel --parallel-max 6 --create-dirs --config "$config"
    theirs+=("$seconds")
    echo "   round $round: ours ${ours[-1]} s | curl $seconds s"
  done
  report "(d) first sync, --limit-rate 0, vs curl:" 1.1 "${ours[*]}" "${theirs[*]}"
}

folder_summary() {
  find "$1" -type f -printf '%s\n' | awk '{ n++; s += $1 } END { printf "%d files, %.0f MiB", n, s / 1048576 }'
}

main() {
  check_tools
  build_binaries
  generate_playtests
  mixed_summary=$(folder_summary "$mixed_dir")
  small_summary=$(folder_summary "$small_dir")
  write_server_state
  start_server
  echo "machine: $(nproc) cores; load average at start:$(uptime | sed 's/.*load average://')"

  summary=()
  peak_a=0
  peak_c=0
  if wants a || wants b || wants d; then wait_for_build alpha; fi
  if wants c; then wait_for_build tiles; fi
  if wants a || { wants b && [ ! -d "$bench_dir/run/a-client/playtests/alpha" ]; }; then case_a_first_sync; fi
  if wants b; then case_b_rehash; fi
  if wants c; then case_c_small_files; fi
  if wants d; then case_d_download_limit; fi

  echo
  echo "== summary ($rounds round(s) each, medians; load average now:$(uptime | sed 's/.*load average://'))"
  printf '  %s\n' "${summary[@]}"
  local peak_verdict
  peak_verdict=$(awk -v k="$peak_c" 'BEGIN { print (k < 150 * 1024) ? "met" : "MISSED" }')
  echo "  peak memory: (a) $(mib "$peak_a"); (c) $(mib "$peak_c") (target < 150 MiB: $peak_verdict)"
  echo "  logs: $bench_dir/logs"
}

main
