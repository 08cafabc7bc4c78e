#!/usr/bin/env bash
# Builds the release configuration and runs every benchmark in bench/ (or those named).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
cmake --preset release >/dev/null
# At most 4 jobs: the machine is shared.
jobs=$(($(nproc) < 4 ? $(nproc) : 4))
cmake --build --preset release -j "$jobs"
shopt -s nullglob
names=("$@")
# Benchmark programs only: the folder also holds the build's own sub-folders.
for b in build/release/bench/*_bench; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  if [ "${#names[@]}" -gt 0 ] && [[ ! " ${names[*]} " == *" $(basename "$b") "* ]] && [[ ! " ${names[*]} " == *" $(basename "$b" _bench) "* ]]; then continue; fi
  echo "== $(basename "$b")"
  "$b"
done
