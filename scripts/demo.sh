#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the sample host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec build/release/bin/qvkyc-demo "$@"
