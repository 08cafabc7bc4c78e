#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each one for a bounded time.
#   scripts/fuzz.sh [TARGET] [SECONDS]
# TARGET is a target name (fuzz_json_reader ...) or "all" (the default); SECONDS per target,
# 30 by default. Seeds come from fuzz/corpus/<target>; inputs found on the way are kept in
# build/fuzz/corpus/<target>. Any crash, leak, sanitizer report or timeout fails the script and
# leaves the input in build/fuzz/findings/. QV_FUZZ_BUILD names another clang tree configured
# with QV_FUZZ=ON (the sanitizer preset "test" is one) to build and run the targets in.
set -euo pipefail
targets=(fuzz_json_reader fuzz_zip_loader fuzz_detector_model fuzz_finder_config fuzz_engine_bundle
  fuzz_image_decode fuzz_socket_message fuzz_multipart fuzz_base64)
usage="usage: bash scripts/fuzz.sh [TARGET] [SECONDS]
Builds the libFuzzer targets of fuzz/ with clang 16 (ASan + UBSan) in build/fuzz and runs each for
SECONDS (default 30). TARGET is \"all\" (the default) or one of:
$(printf '  %s\n' "${targets[@]}")
Findings are kept in the tree's findings/ (build/fuzz/findings/). QV_FUZZ_JOBS sets the build's jobs
and how many targets run at once (default: the cores); QV_FUZZ_BUILD another clang tree with QV_FUZZ=ON to use (build/test is one).
Exit status: 0 no findings, 1 a finding or a failed build, 2 bad arguments."
bad() {
  printf 'fuzz.sh: %s\n%s\n' "$1" "${usage%%$'\n'*}" >&2
  exit 2
}
case "${1:-}" in
  --help | -h) echo "$usage"; exit 0 ;;
  -*) bad "unknown option $1" ;;
esac
(($# <= 2)) || bad "unexpected argument $3"
target="${1:-all}"
seconds="${2:-30}"
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || bad "SECONDS must be a whole number from 1, not $seconds"
if [[ "$target" != all ]]; then
  [[ " ${targets[*]} " == *" $target "* ]] || bad "unknown fuzz target: $target (one of: ${targets[*]})"
  targets=("$target")
fi
cd "$(dirname "$0")/.."
build=${QV_FUZZ_BUILD:-build/fuzz}
jobs="${QV_FUZZ_JOBS:-$(nproc)}"

export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-16 \
    -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
    -DCMAKE_CXX_FLAGS=-Wno-unused-private-field -DQV_FUZZ=ON -DQV_UNITY=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF \
    > $build-configure.log
fi
cmake --build $build -j "$jobs" --target "${targets[@]}"

mkdir -p "$build/findings"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# One fuzzer a core at a time (each runs on one thread); the results are printed in target order.
fuzz_one() {
  local t=$1 work=$build/corpus/$1 log=$build/$1.log rc=0
  mkdir -p "$work"
  # -rss_limit_mb and -timeout make a runaway model or picture a finding, not a stalled run.
  "$build/fuzz/$t" "$work" "fuzz/corpus/$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$build/findings/$t-" > "$log" 2>&1 || rc=$?
  echo "$rc" > "$log.rc"
}
running=0
for t in "${targets[@]}"; do
  rm -f "$build/$t.log.rc"
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$t" &
  running=$((running + 1))
done
wait
failed=()
for t in "${targets[@]}"; do
  log=$build/$t.log
  if [[ $(cat "$log.rc" 2>/dev/null) == 0 ]]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "$t: ${runs:-?} executions in ${seconds}s, no findings"
  else
    echo "$t: FINDING (see $log and $build/findings/)" >&2
    tail -40 "$log" >&2
    failed+=("$t")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz findings in: ${failed[*]}" >&2
  exit 1
fi
