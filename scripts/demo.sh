#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the main job: the sample
# host when it is built, otherwise the synthetic document-sequence generator.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
if [ -x build/release/bin/qvkyc-demo ]; then
  exec build/release/bin/qvkyc-demo "$@"
fi
out=build/release/demo-frames
mkdir -p "$out"
exec build/release/bin/qv-framegen --out "$out" --seed 7 --count 5 --sequence focus --degrade "$@"
