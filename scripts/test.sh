#!/usr/bin/env bash
# Installs what is missing, configures the sanitizer build, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
# Source checks first: they take a second and need no build.
bash scripts/check-layers.sh
bash scripts/format.sh --check
jobs=$(nproc)
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
cmake --preset test
cmake --build --preset test -j "$jobs"
# The threaded modules' tests once more under ThreadSanitizer, in a separate build of those targets
# only: dispatch, rx, net, store, the socket and its message handler, the engine session, and the
# tests that assert thread safety of settings, the environment switch and the facade.
tsan_targets=(qv_dispatch_tests qv_rx_tests qv_net_tests qv_store_tests qv_core_network_tests qv_core_engine_tests
  qv_foundation_tests qv_core_settings_tests qv_core_facade_tests)
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=OFF -DQV_BUILD_TESTS=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1 -g1" -DCMAKE_C_FLAGS="-fsanitize=thread -O1 -g1" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread > build/tsan-configure.log
cmake --build build/tsan -j "$jobs" --target "${tsan_targets[@]}"
for t in "${tsan_targets[@]}"; do
  # Without address-space randomisation: the sanitizer's fixed memory layout needs it on kernels
  # with more random mmap bits.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" setarch "$(uname -m)" -R "build/tsan/bin/$t" --gtest_brief=1
done
# Each fuzz target for a bounded time; a finding fails the run.
bash scripts/fuzz.sh all "${QV_FUZZ_SECONDS:-30}"
# Every test, the cut-connection soak (label "sdk/core/engine:soak") among them.
ctest --preset test -j "$jobs" "$@"
