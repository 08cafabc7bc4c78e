#!/usr/bin/env bash
# Installs what is missing, builds the sample host in the release configuration and runs the
# main job: a whole verification through the SDK's screens against the built-in loopback
# service, headless, with a screenshot of every screen (options are passed on; see --help).
set -euo pipefail
cd "$(dirname "$0")/.."
# The program's options, from its usage text: help and unknown options need no build.
usage=tools/qvkyc-demo/usage.txt
for arg in "$@"; do
  if [[ "$arg" == --help || "$arg" == -h ]]; then
    echo "usage: bash scripts/demo.sh [options]
Installs what is missing (scripts/bootstrap.sh), builds the sample host in build/release and runs
the main job with its screenshots in build/release/screenshots/demo unless --screenshots gives
another folder. The options are the program's:
"
    sed 1d "$usage"
    exit 0
  fi
  if [[ "$arg" == -* ]] && ! grep -qE "^  ${arg%%=*}( |\$)" "$usage"; then
    printf 'demo.sh: unknown option %s\nusage: bash scripts/demo.sh [options] (see --help)\n' "$arg" >&2
    exit 2
  fi
done
bash scripts/bootstrap.sh
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
log=build/release-build.log
mkdir -p build
echo "Building the sample host (the first build takes several minutes; log: $log)"
if ! { cmake --preset release && cmake --build --preset release -j "$(nproc)" --target qvkyc-demo qv-reference-service; } >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "The build failed; the whole log is in $log" >&2
  exit 1
fi
echo "Built."
shots=build/release/screenshots/demo
has_shots=0
for arg in "$@"; do
  [[ "$arg" == --screenshots* ]] && has_shots=1
done
if [[ $has_shots == 0 ]]; then
  # The last run's screenshots stay until this run has started: a bad option keeps them.
  old="$shots.previous"
  rm -rf "$old"
  [[ -d "$shots" ]] && mv "$shots" "$old"
  set -- --screenshots "$shots" "$@"
fi
status=0
build/release/bin/qvkyc-demo "$@" || status=$?
if [[ $has_shots == 0 ]]; then
  if [[ $status == 2 && -d "$old" ]]; then
    rm -rf "$shots"
    mv "$old" "$shots"
  else
    rm -rf "$old"
  fi
fi
exit $status
