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
# The store's and the message handler's tests once more under ThreadSanitizer (a separate build of
# those targets only).
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=OFF -DQV_BUILD_TESTS=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1 -g" -DCMAKE_C_FLAGS="-fsanitize=thread -O1 -g" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread > build/tsan-configure.log
cmake --build build/tsan -j "$jobs" --target qv_store_tests qv_core_network_tests
for t in qv_store_tests qv_core_network_tests; do
  # Without address-space randomisation: the sanitizer's fixed memory layout needs it on kernels
  # with more random mmap bits.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" setarch "$(uname -m)" -R "build/tsan/bin/$t" --gtest_brief=1
done
ctest --preset test -j "$jobs" "$@"
