#!/usr/bin/env bash
# Installs what is missing, then runs every check CI runs:
#   the source checks; the sanitizer build (ASan + UBSan, clang, with the fuzz targets in it); the
#   threaded modules' tests under ThreadSanitizer; each fuzz target for a bounded time; the optimised build without sanitizers
#   running the whole suite, the engine's and the image kit's tests once more with the vector
#   paths off, and its movie, capture and selfie tests under valgrind's memcheck;
#   last, the whole suite but the evaluation tables in the sanitizer build.
# The console gets progress, failures and summaries; full logs are in build/logs/. Each step is
# printed with the time it starts; at the end (also after a failure) a table of the steps with
# their durations and the counts of every pass, whose last line is "N passed, N failed".
# Arguments go to the final ctest run (e.g. -L av).
set -euo pipefail
# Only ctest's selection options are passed on; anything else is refused before the long run.
for ((i = 1; i <= $#; i++)); do
  case "${!i}" in
    --help | -h)
      echo "usage: bash scripts/test.sh [-L REGEX] [-LE REGEX] [-R REGEX] [-E REGEX] [-V] [--repeat MODE:N]
Installs what is missing, then runs every check of CI (see the comment at the top of this
script); the options select the tests of the final sanitizer ctest run. Logs go to build/logs/.
Exit status: 0 all passed, 1 a check failed, 2 bad options."
      exit 0
      ;;
    -L | -LE | -R | -E | --repeat) ((i++)) ;;
    -V | --output-on-failure) ;;
    *) printf 'test.sh: unknown option %s\nusage: bash scripts/test.sh [ctest selection options] (see --help)\n' "${!i}" >&2
      exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
logs=build/logs
mkdir -p "$logs"
rm -f "$logs"/tsan-qv_*.log "$logs"/valgrind-qv_*.log
started=$SECONDS
step_names=()
step_starts=()
pass_lines=()
passed_total=0
failed_total=0
clock() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
step() {
  step_names+=("$1")
  step_starts+=("$SECONDS")
  printf '== %s [%s]\n' "$1" "$(clock $((SECONDS - started)))"
}
# Counts of one pass: name, passed, failed.
count_pass() {
  pass_lines+=("$(printf '  %-44s %6d passed %4d failed' "$1" "$2" "$3")")
  passed_total=$((passed_total + $2))
  failed_total=$((failed_total + $3))
}
summary() {
  local rc=$?
  set +e
  echo "== summary (load average at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
  local i end
  for i in "${!step_names[@]}"; do
    end=$SECONDS
    ((i + 1 < ${#step_names[@]})) && end=${step_starts[$((i + 1))]}
    printf '  %-64s %s\n' "${step_names[$i]%% (*}" "$(clock $((end - step_starts[i])))"
  done
  printf '  %-64s %s\n' "total" "$(clock $((SECONDS - started)))"
  ((${#pass_lines[@]})) && printf '%s\n' "${pass_lines[@]}"
  ((rc)) && failed_total=$((failed_total + (failed_total == 0)))
  echo "$passed_total passed, $failed_total failed"
}
trap summary EXIT
# The counts of a ctest log ("100% tests passed, 0 tests failed out of 812").
count_ctest() {
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$2" | tail -n 1)
  if [[ -z $line ]]; then
    count_pass "$1" 0 1
    return
  fi
  local failed=${line#*passed, }
  failed=${failed%% *}
  local total=${line##*out of }
  count_pass "$1" $((total - failed)) "$failed"
}
# Runs a command with its output in a log; on failure shows the log's end and stops.
logged() {
  local log=$1
  shift
  if ! "$@" > "$log" 2>&1; then
    echo "FAILED: $* (full log: $log)" >&2
    tail -n 60 "$log" >&2
    exit 1
  fi
}
# Runs ctest with its output in a log; prints the failures and the summary.
run_ctest() {
  local log=$1
  shift
  local rc=0
  ctest --no-label-summary "$@" > "$log" 2>&1 || rc=$?
  if ((rc)); then
    grep -E '^\s*[0-9]+/[0-9]+ Test +#[0-9]+: .*(\*\*\*|Failed|Not Run)' "$log" >&2 || true
    grep -E '(: Failure$|^\[  FAILED  \]|ERROR: [A-Za-z]+Sanitizer|WARNING: ThreadSanitizer)' "$log" | head -n 40 >&2 || true
    # What each failed test printed (its first lines), so that a failure seen only in CI can be read.
    awk '/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /{ shown = /\*\*\*|Failed|Not Run/; n = 0; if (shown) print "--- " $0; next }
         shown && n++ < 120' "$log" >&2 || true
    echo "(full log: $log)" >&2
  fi
  sed -n '/tests passed, /,$p' "$log"
  [[ -n ${pass_name:-} ]] && count_ctest "$pass_name" "$log"
  return "$rc"
}

# The counts of gtest runs: their "[  PASSED  ] N tests" and "[  FAILED  ] N tests" lines.
count_gtest_logs() {
  local name=$1 passed=0 failed=0 n
  shift
  for log in "$@"; do
    n=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}.*/\1/p' "$log" | tail -n 1)
    passed=$((passed + ${n:-0}))
    n=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below.*/\1/p' "$log" | tail -n 1)
    failed=$((failed + ${n:-0}))
  done
  count_pass "$name" "$passed" "$failed"
}

step bootstrap
logged "$logs/bootstrap.log" bash scripts/bootstrap.sh
# The versions of the libraries whose behaviour the tests depend on: a run on another machine
# can be told apart by them.
for lib in FFmpeg:libavcodec-dev OpenCV:libopencv-dev Qt:qt6-base-dev dlib:libdlib-dev litehtml:liblitehtml-dev \
  SQLite:libsqlite3-dev libcurl:libcurl4-openssl-dev oneTBB:libtbb-dev; do
  printf '  %-9s %s\n' "${lib%%:*}" "$(dpkg-query -W -f='${Version}' "${lib#*:}" 2>/dev/null || echo 'not installed')"
done
# Source checks first: they take a second and need no build.
step "layering and format checks"
bash scripts/check-layers.sh
bash scripts/format.sh --check
jobs=$(nproc)
# Half again as many tests as cores: the roads and the recording tests wait on real time (camera
# frames at their rate, seconds of recording, the robot's screens) and leave a core half idle.
test_jobs=$((jobs + (jobs + 1) / 2))
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
# With -g the compiler cache keys on the working folder too; off, so that a clone in another
# folder reuses what the last one compiled (debug info then names that folder).
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
# The sanitizer trees compile a target's sources together in combined units (cmake/QvModule.cmake),
# with the common system headers precompiled once a tree (QV_PCH, on in the presets): the tree is
# compiled three times here, and the headers the sources share weigh on each. The optimised tree
# compiles each source alone, as a plain configure does, so that a source missing an include its
# neighbour in a combined unit supplied fails here.
unity=-DQV_UNITY=ON

# clang: the fuzz targets (its libFuzzer) link against the same libraries, so this one tree serves
# the sanitizer suite and the fuzz step.
step "sanitizer build with the fuzz targets (log: $logs/build-test.log)"
logged "$logs/configure-test.log" cmake --preset test "$unity"
logged "$logs/build-test.log" cmake --build --preset test -j "$jobs"

# The threaded modules' tests once more under ThreadSanitizer, in a separate build of those targets
# only: dispatch, rx, net, store, the socket and its message handler, the engine session, the
# tests that assert thread safety of settings, the environment switch and the facade; and where
# the screens hop threads: capture (camera, preview, scenario), selfie, liveness, the chat scene
# and the document tracker plug-in; the movie reader, player, microphone, sound output and export,
# the face-scan engine's analysis queue, the face tracker and its plug-in, and the web page screen.
# The face-scan engine's first: its runs take the longest, and the others fill the second core.
tsan_targets=(qv_facescan_tests
  qv_dispatch_tests qv_rx_tests qv_net_tests qv_store_tests qv_core_network_tests qv_core_engine_tests
  qv_core_reporting_tests qv_core_cache_tests qv_core_store_tests qv_core_network_soak_tests
  qv_foundation_tests qv_core_settings_tests qv_core_facade_tests
  qv_capture_camera_tests qv_capture_preview_tests qv_capture_scenario_tests qv_liveness_tests qv_chat_scene_tests
  qv_documenttracker_plugin_tests qv_documenttracker_autocapture_tests
  qv_av_tests qv_facetracker_tests qv_facetracker_plugin_tests)
# A run may be binary=gtest filter. Of the selfie tests, the screen flows that record several
# seconds of frames and the road through recording, preview and upload take many minutes under
# the sanitizer (the road overruns its bounded waits); the recorder's tests keep the recording
# threads covered.
tsan_runs=("${tsan_targets[@]}"
  'qv_capture_selfie_tests=-SelfieScreen.WithoutATracker*:SelfieScreen.ANod*:SelfieScreen.TheTurnNeeds32*:SelfieRoad.*'
  'qv_ui_tests=WebPageTest.*:HtmlBounds.*:HtmlDocumentDrawing.*:Image.BoundedDecodes*')
tsan_targets+=(qv_capture_selfie_tests qv_ui_tests)
step "ThreadSanitizer build (log: $logs/build-tsan.log)"
# clang, as the sanitizer tree, with the common headers precompiled (preset "tsan").
logged "$logs/configure-tsan.log" cmake --preset tsan "$unity"
logged "$logs/build-tsan.log" cmake --build build/tsan -j "$jobs" --target "${tsan_targets[@]}"
step "ThreadSanitizer tests (logs: $logs/tsan-*.log)"
# The suppressions name uninstrumented system libraries only (Qt's image thread pool and the
# like); the preloaded shim runs TBB's and OpenCV's pools on the calling thread (see its source).
serial_pools=build/tsan/tsan-serial-pools.so
c++ -shared -fPIC -O1 -I/usr/include/opencv4 -o "$serial_pools" cmake/tsan-serial-pools.cpp -lopencv_core -ltbb
# In parallel, as the valgrind step; without address-space randomisation: the sanitizer's fixed
# memory layout needs it on kernels with more random mmap bits.
printf '%s\n' "${tsan_runs[@]}" | xargs -P "$jobs" -I{} bash -c '
  t=${1%%=*} filter="*"
  [[ $1 == *=* ]] && filter=${1#*=}
  log='"$logs"'/tsan-$t.log
  if TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions='"$PWD"'/cmake/tsan.supp" \
      LD_PRELOAD='"$PWD/$serial_pools"' setarch "$(uname -m)" -R "build/tsan/bin/$t" --gtest_brief=1 \
      --gtest_filter="$filter" > "$log" 2>&1; then
    echo "  $t: $(grep -E "^\[  PASSED  \]" "$log" | tail -n 1)"
  else
    echo "FAILED: $t under ThreadSanitizer (full log: $log)" >&2
    tail -n 60 "$log" >&2
    exit 255
  fi' _ {} | tee "$logs/tsan-summary.log"
count_gtest_logs "ThreadSanitizer set (${#tsan_runs[@]} runs)" "$logs"/tsan-qv_*.log

# Each fuzz target for a bounded time, from the sanitizer tree; a finding fails the run.
step "fuzz targets, ${QV_FUZZ_SECONDS:-10} s each (log: $logs/fuzz.log)"
if ! QV_FUZZ_BUILD=build/test bash scripts/fuzz.sh all "${QV_FUZZ_SECONDS:-10}" > "$logs/fuzz.log" 2>&1; then
  tail -n 60 "$logs/fuzz.log" >&2
  exit 1
fi
grep -E 'executions in|FINDING' "$logs/fuzz.log" | sed 's/^/  /'
count_pass "fuzz targets without findings" "$(grep -c 'no findings' "$logs/fuzz.log")" 0

# The optimised build without sanitizers: faults inside uninstrumented libraries (FFmpeg,
# libjpeg, OpenCV) show here. Tests only, no benchmarks or demo.
step "optimised build (log: $logs/build-release-test.log)"
logged "$logs/configure-release-test.log" cmake --preset release-test -DQV_UNITY=OFF
logged "$logs/build-release-test.log" cmake --build --preset release-test -j "$jobs"
step "whole suite, optimised build (log: $logs/ctest-release-test.log)"
# The frame generator's scenes are larger than glibc's mmap threshold: without these settings each
# frame is mapped, zeroed by the kernel and unmapped anew, about 40 % of an engine table's time.
export GLIBC_TUNABLES=glibc.malloc.mmap_threshold=268435456:glibc.malloc.trim_threshold=268435456:glibc.malloc.top_pad=67108864
pass_name="whole suite, optimised build" run_ctest "$logs/ctest-release-test.log" --preset release-test \
  -j "$test_jobs" -LE ':scalar$'
# The engine's and the image kit's test binaries again with every vector path off (QV_SIMD=off,
# labels "<module>:scalar"): the scalar bodies that processors without SSE2 or AVX2 run.
step "engine and image kit with the vector paths off, optimised build (log: $logs/ctest-scalar.log)"
pass_name="engine and image kit, vector paths off" run_ctest "$logs/ctest-scalar.log" --preset release-test \
  -j "$test_jobs" -L ':scalar$'

unset GLIBC_TUNABLES

# The SDK as a host gets it: the optimised tree installed into a temporary prefix (every installed
# library resolves), the example host built against the prefix alone and run to an accepted
# verification, again after moving the prefix (CMake package and pkg-config), the installed
# plug-in folder loaded, the Debian packages against the install.
step "install check (log: $logs/install-check.log)"
logged "$logs/install-check.log" bash scripts/install-check.sh --deb build/release-test
grep -E '^  ' "$logs/install-check.log"

# The movie, capture and selfie tests under valgrind's memcheck, from the optimised build; any
# error fails the run. Of the selfie tests only the recorder's and the export of a recording
# without a tracker: the others wait on real-time bounds that valgrind's slowdown overruns. An
# entry is a test binary, or binary=gtest filter. The shim stands in for a timer probe valgrind
# cannot run (see its source).
valgrind_targets=(qv_av_tests qv_capture_camera_tests qv_capture_preview_tests qv_capture_scenario_tests
  'qv_capture_selfie_tests=Recorder.*:SelfieScreen.WithoutATracker*')
step "valgrind memcheck (logs: $logs/valgrind-*.log)"
shim=build/release-test/valgrind-timer-shim.so
c++ -shared -fPIC -O1 -o "$shim" cmake/valgrind-timer-shim.cpp
printf '%s\n' "${valgrind_targets[@]}" | xargs -P "$jobs" -I{} bash -c '
  t=${1%%=*} filter="*"
  [[ $1 == *=* ]] && filter=${1#*=}
  log='"$logs"'/valgrind-$t.log
  if LD_PRELOAD='"$PWD/$shim"' valgrind --error-exitcode=99 --leak-check=no --track-origins=no \
      --suppressions=cmake/valgrind.supp "build/release-test/bin/$t" --gtest_brief=1 --gtest_filter="$filter" > "$log" 2>&1; then
    echo "  $t: $(grep -E "ERROR SUMMARY" "$log" | tail -n 1 | sed "s/^==[0-9]*== //")"
  else
    echo "FAILED: $t under valgrind (full log: $log)" >&2
    grep -E -A12 "^==[0-9]+== (Invalid|Conditional|Use of|Syscall|Mismatched|Source and)" "$log" | head -n 60 >&2
    grep -E "^\[  FAILED  \]|ERROR SUMMARY" "$log" >&2
    exit 255
  fi' _ {}
count_gtest_logs "valgrind memcheck (${#valgrind_targets[@]} runs)" "$logs"/valgrind-qv_*.log

# Every test, the cut-connection soak (label "sdk/core/engine:soak") among them, but for the
# evaluation tables (label "...:evaluation"): they score the engine over hundreds of frames and
# photos, ran above in the optimised build with the same figures, and the engine's own tests
# cover its code here.
step "whole suite but the evaluation tables, sanitizer build (log: $logs/ctest-test.log)"
pass_name="whole suite, sanitizer build" run_ctest "$logs/ctest-test.log" --preset test -j "$test_jobs" -LE ':evaluation$' "$@"
