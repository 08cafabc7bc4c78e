#!/usr/bin/env bash
# Installs what is missing, configures the sanitizer build, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
jobs=$(nproc)
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
cmake --preset test
cmake --build --preset test -j "$jobs"
ctest --preset test -j "$jobs" "$@"
