#!/usr/bin/env bash
# Installs what is missing, builds the sample host in the release configuration and runs the
# main job: a whole verification through the SDK's screens against the built-in loopback
# service, headless, with a screenshot of every screen, the front camera showing a real
# person's portrait (options are passed on; see build/release/bin/qvkyc-demo --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
log=build/release-build.log
mkdir -p build
echo "Building the sample host (the first build takes several minutes; log: $log)"
if ! { cmake --preset release && cmake --build --preset release -j "$(nproc)" --target qvkyc-demo; } >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "The build failed; the whole log is in $log" >&2
  exit 1
fi
echo "Built."
shots=build/release/screenshots/demo
has_shots=0
has_front=0
for arg in "$@"; do
  [[ "$arg" == --screenshots* ]] && has_shots=1
  [[ "$arg" == --front-camera* ]] && has_front=1
  # The help text only: nothing to run, nothing to clear.
  [[ "$arg" == --help || "$arg" == -h ]] && exec build/release/bin/qvkyc-demo "$@"
done
if [[ $has_shots == 0 ]]; then
  # The last run's screenshots stay until this run has started: a bad option keeps them.
  old="$shots.previous"
  rm -rf "$old"
  [[ -d "$shots" ]] && mv "$shots" "$old"
  set -- --screenshots "$shots" "$@"
fi
# The selfie and the liveness scan look at a real person's portrait, moved as a head moves,
# followed by the real face tracker and scanned by the face-scan engine.
[[ $has_front == 0 ]] && set -- --front-camera portrait "$@"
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
