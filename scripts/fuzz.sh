#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each one for a bounded time.
#   scripts/fuzz.sh [TARGET] [SECONDS]
# TARGET is a target name (fuzz_json_reader ...) or "all" (the default); SECONDS per target,
# 30 by default. Seeds come from fuzz/corpus/<target>; inputs found on the way are kept in
# build/fuzz/corpus/<target>. Any crash, leak, sanitizer report or timeout fails the script and
# leaves the input in build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:-all}"
seconds="${2:-30}"
build=build/fuzz
jobs="${QV_FUZZ_JOBS:-$(nproc)}"
targets=(fuzz_json_reader fuzz_zip_loader fuzz_detector_model fuzz_finder_config fuzz_engine_bundle
  fuzz_image_decode fuzz_socket_message fuzz_multipart fuzz_base64)
if [[ "$target" != all ]]; then
  if [[ " ${targets[*]} " != *" $target "* ]]; then
    echo "unknown fuzz target: $target (one of: ${targets[*]})" >&2
    exit 2
  fi
  targets=("$target")
fi

export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-16 \
    -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
    -DCMAKE_CXX_FLAGS=-Wno-unused-private-field -DQV_FUZZ=ON -DQV_UNITY=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF \
    > $build-configure.log
fi
cmake --build $build -j "$jobs" --target "${targets[@]}"

mkdir -p $build/findings
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=()
for t in "${targets[@]}"; do
  work=$build/corpus/$t
  mkdir -p "$work"
  log=$build/$t.log
  # -rss_limit_mb and -timeout make a runaway model or picture a finding, not a stalled run.
  if "$build/fuzz/$t" "$work" "fuzz/corpus/$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$build/findings/$t-" > "$log" 2>&1; then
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
