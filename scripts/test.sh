#!/usr/bin/env bash
# Sets up everything and runs every test, in stages (README.md, "Build and run every test"):
#   deps     install the Debian packages, then start building the Windows libraries
#            (scripts/windows-deps.sh, cached outside the repository) in the background at the
#            lowest priority, on the cores that the next stages leave idle
#   gcc      build everything with g++ (warnings are errors), run the native test suite and a
#            minute of the sync soak (scripts/soak-sync.sh)
#   asan     build everything with clang, AddressSanitizer and UndefinedBehaviorSanitizer
#            (warnings are errors) and run the native test suite in that build
#   tsan     build the test programs that start threads with clang and ThreadSanitizer and run
#            their tests
#   fuzz     build the libFuzzer targets and give each a short run from its seed corpus
#   windows  cross-build the whole client for Windows with mingw-w64 and run the Windows tests,
#            brenmoor-cli.exe and brenmoor.exe under Wine (scripts/test-windows.sh)
# STAGES="asan tsan" bash scripts/test.sh runs only those stages (in the order above). Any
# failed test or sanitizer report stops the run. The time of each stage, with its build and test
# parts, closes the output.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# The whole output also goes to build/test-output.log, to be read after a failed run.
if [ -z "${BRENMOOR_TEST_LOG:-}" ]; then
  mkdir -p build
  export BRENMOOR_TEST_LOG=$root/build/test-output.log
  status=0
  bash "$0" "$@" 2>&1 | tee "$BRENMOOR_TEST_LOG" || status=${PIPESTATUS[0]}
  exit "$status"
fi
all_stages="deps gcc asan tsan fuzz windows"
stages=${STAGES:-$all_stages}
for stage in $stages; do
  case " $all_stages " in
    *" $stage "*) ;;
    *) echo "unknown stage '$stage' (stages: $all_stages)" >&2; exit 2 ;;
  esac
done
jobs=$(nproc)
clang=(-DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14)
suppressions=$root/scripts/sanitizers
# The options of a file in $suppressions (one a line, '#' comments) joined for *SAN_OPTIONS.
sanitizer_options() {
  grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$suppressions/$1" | paste -sd: -
}

# Runs ctest with sanitizer reports written to files in $reports (child processes such as the
# dev server report there too, whatever becomes of their output); any report fails the stage.
ctest_sanitized() {
  local build=$1
  shift
  # Absolute: test programs start children in other folders, and a relative log path would put
  # their reports (and the folders for them, which the sanitizers create at start-up) there.
  local reports=$root/$build/sanitizer-reports
  rm -rf "$reports"
  mkdir -p "$reports"
  local status=0
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:check_initialization_order=1:strict_init_order=1:$(sanitizer_options asan.options):log_path=$reports/asan" \
  LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan" \
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp:log_path=$reports/tsan" \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@" || status=$?
  if compgen -G "$reports/*" >/dev/null; then
    for report in "$reports"/*; do
      echo "=== sanitizer report $report"
      cat "$report"
    done
    echo "sanitizer reports in $reports" >&2
    return 1
  fi
  return "$status"
}

# The parts of the running stage and their seconds, in the order they first ran.
part_names=()
declare -A part_seconds
# Runs "$@" as part $1 of the stage (build, test, …), adding its time to that part.
part() {
  local name=$1 started=$SECONDS
  shift
  [ -n "${part_seconds[$name]+set}" ] || part_names+=("$name")
  "$@"
  part_seconds[$name]=$(( ${part_seconds[$name]:-0} + SECONDS - started ))
}

# The Windows libraries (scripts/windows-deps.sh) build in the background from the deps stage on,
# at the lowest priority: they take minutes of CPU the first time, mostly while the builds and
# tests of the stages before windows leave cores idle, and the windows stage waits for them.
windows_deps_pid=
windows_deps_log=$root/build/windows-deps.log
# A run that ends early stops that build, its make and compilers too: they form a process group
# of their own, led by the background job (started with job control on). Not a session of its
# own (setsid): the kernel's autogroups share the CPU evenly between sessions, whatever their
# nice value, and the build would take half of it from the stages.
stop_windows_deps() {
  [ -z "$windows_deps_pid" ] || kill -- "-$windows_deps_pid" 2>/dev/null || true
}
trap stop_windows_deps EXIT

stage_deps() {
  part packages bash scripts/install-deps.sh
  case " $stages " in
    *" windows "*)
      mkdir -p "$(dirname "$windows_deps_log")"
      set -m
      nice -n 19 bash scripts/windows-deps.sh >/dev/null 2>"$windows_deps_log" </dev/null &
      windows_deps_pid=$!
      set +m
      ;;
  esac
}

# Waits for the Windows libraries that the deps stage started; builds them here when it did not run.
wait_windows_deps() {
  if [ -z "$windows_deps_pid" ]; then
    bash scripts/windows-deps.sh >/dev/null
    return
  fi
  local status=0
  wait "$windows_deps_pid" || status=$?
  windows_deps_pid=
  if [ "$status" -ne 0 ]; then
    cat "$windows_deps_log" >&2
    echo "building the Windows libraries failed ($status)" >&2
    return "$status"
  fi
}

stage_gcc() {
  part build cmake -S . -B build -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DBRENMOOR_WERROR=ON
  part build cmake --build build -j "$jobs"
  part test ctest --test-dir build --output-on-failure -j "$jobs" -LE '^soak$'
  # A minute of the sync soak: faults, kills, stops, new builds and planted links, round after round.
  part soak ctest --test-dir build --output-on-failure --verbose -L '^soak$'
}

# The whole tree: this is also the check that everything builds warning-clean with clang. The
# sync engine's 100,000-file volume test outlasts its time limit under ASan on two busy cores; the
# gcc stage runs it.
stage_asan() {
  part build cmake -S . -B build-clang -G Ninja "${clang[@]}" -DBRENMOOR_WERROR=ON -DBRENMOOR_SANITIZE=address
  part build cmake --build build-clang -j "$jobs"
  part test ctest_sanitized build-clang -E '^SyncAgainstDevServer\.HundredThousandEntriesOfEmptyFiles$'
}

# The programs whose tests start threads; the dev server they start is built with TSan as well.
# The window tests (display_tests) are single-threaded code on top of an
# uninstrumented Mesa, so they are left out. So are two volume tests of the sync engine (4 GiB,
# 100,000 files): under TSan they outlast their time limit, and the other sync tests run the same
# threads on smaller folders.
tsan_tests=(common_tests engine_tests interface_tests devserver_tests)
tsan_volume_tests='^SyncAgainstDevServer\.(HundredThousandEntriesOfEmptyFiles|LargeFileBeyondFourGibibytes)$'
stage_tsan() {
  part build cmake -S . -B build-tsan -G Ninja "${clang[@]}" -DBRENMOOR_WERROR=ON -DBRENMOOR_SANITIZE=thread
  part build cmake --build build-tsan -j "$jobs" --target "${tsan_tests[@]}"
  local labels
  labels="^($(IFS='|'; echo "${tsan_tests[*]}"))\$"
  part test ctest_sanitized build-tsan -L "$labels" -E "$tsan_volume_tests"
}

stage_fuzz() {
  part build cmake -S . -B build-fuzz -G Ninja "${clang[@]}" \
    -DBRENMOOR_WERROR=ON -DBRENMOOR_FUZZ=ON -DBRENMOOR_FUZZ_ONLY=ON -DBRENMOOR_TESTS=OFF
  part build cmake --build build-fuzz -j "$jobs"
  part test bash scripts/fuzz-smoke.sh build-fuzz/bin "${FUZZ_SECONDS:-20}"
}

stage_windows() {
  part libraries wait_windows_deps
  part build bash scripts/build-windows.sh
  part test bash scripts/test-windows.sh
}

timings=()
for stage in $all_stages; do
  case " $stages " in
    *" $stage "*) ;;
    *) continue ;;
  esac
  echo "=== stage $stage"
  started=$SECONDS
  part_names=()
  part_seconds=()
  "stage_$stage"
  line=$(printf '%-8s %4d s' "$stage" $((SECONDS - started)))
  separator="  ("
  for name in "${part_names[@]}"; do
    line+="$separator$name ${part_seconds[$name]} s"
    separator=", "
  done
  [ ${#part_names[@]} -eq 0 ] || line+=")"
  timings+=("$line")
done
echo "=== all stages passed"
printf '%s\n' "${timings[@]}"
