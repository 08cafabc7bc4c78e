#!/usr/bin/env bash
# Installs what is missing, builds the sample host in the release configuration and runs the
# main job: a whole verification against the built-in loopback service (options are passed on;
# see build/release/bin/qvkyc-demo --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target qvkyc-demo
exec build/release/bin/qvkyc-demo "$@"
