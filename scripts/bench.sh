#!/usr/bin/env bash
# Builds the release configuration and runs every benchmark in bench/ (or those named).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
shopt -s nullglob
names=("$@")
for b in build/release/bench/*; do
  [ -x "$b" ] || continue
  if [ "${#names[@]}" -gt 0 ] && [[ ! " ${names[*]} " == *" $(basename "$b") "* ]]; then continue; fi
  echo "== $(basename "$b")"
  "$b"
done
