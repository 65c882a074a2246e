# The Windows stage's case runner, sourced by scripts/test-windows.sh and windows/display-cases.sh.
# Every check is a named case: its failure names it, the cases after it still run, and the stage
# ends with the list of the cases that failed and status 1.
#
#   run_case CliSync.OverHttp check_cli_sync http     # a function or a command, in a subshell
#   finish_cases                                      # the summary; status 1 when any failed
#
# Results are appended to $CASE_RESULTS (one "OK name" or "FAILED name" per line), so that the
# cases run on the display by another script join the same summary.

# Runs "$@" as the case $1 names, in a subshell with errexit (so `fail` and any failing command end
# that case alone).
run_case() {
  local name=$1
  shift
  echo "[ RUN      ] $name" >&2
  local status=0
  set +e
  (
    set -e
    "$@"
  )
  status=$?
  set -e
  if [ "$status" -eq 0 ]; then
    echo "[       OK ] $name" >&2
    echo "OK $name" >>"$CASE_RESULTS"
  else
    echo "[  FAILED  ] $name (status $status)" >&2
    echo "FAILED $name" >>"$CASE_RESULTS"
  fi
}

finish_cases() {
  local passed failed
  passed=$(grep -c '^OK ' "$CASE_RESULTS" || true)
  failed=$(grep -c '^FAILED ' "$CASE_RESULTS" || true)
  echo "[==========] $((passed + failed)) cases: $passed passed, $failed failed" >&2
  if [ "$failed" -gt 0 ]; then
    sed -n 's/^FAILED /[  FAILED  ] /p' "$CASE_RESULTS" >&2
    return 1
  fi
}
