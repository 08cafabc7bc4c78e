#!/usr/bin/env bash
# Builds the benchmarks in the release configuration, runs every one in bench/ (or those named)
# with its full output in build/logs/bench-NAME.log, and ends with one table: each figure against
# its peer and its aim, as bench/aims.txt declares them.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t all < <(sed -n 's/^qv_benchmark(NAME \([a-z0-9_]*\)_bench.*/\1/p' bench/*/CMakeLists.txt)
usage="usage: bash scripts/bench.sh [NAME...]
Installs what is missing (scripts/bootstrap.sh), builds the benchmarks in build/release and runs
them, each against its peer in the same run; the full output of each goes to
build/logs/bench-NAME.log and the run ends with a table of every figure, its peer's, the ratio,
the aim and whether it is met (bench/aims.txt). NAME (default: all) is one of:
  ${all[*]}
Exit status: 0 when the benchmarks ran (met or not), 1 when one fails, 2 bad arguments."
names=()
for arg in "$@"; do
  case "$arg" in
    --help | -h) echo "$usage"; exit 0 ;;
    -*) printf 'bench.sh: unknown option %s\n%s\n' "$arg" "${usage%%$'\n'*}" >&2; exit 2 ;;
  esac
  name=${arg%_bench}
  if [[ " ${all[*]} " != *" $name "* ]]; then
    printf 'bench.sh: unknown benchmark %s (one of: %s)\n' "$arg" "${all[*]}" >&2
    exit 2
  fi
  names+=("$name")
done
((${#names[@]})) || names=("${all[@]}")
logs=build/logs
mkdir -p "$logs"
bash scripts/bootstrap.sh > "$logs/bench-bootstrap.log"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
# At most 4 jobs: the machine is shared.
jobs=$(($(nproc) < 4 ? $(nproc) : 4))
echo "== build (log: $logs/bench-build.log)"
if ! { cmake --preset release && cmake --build --preset release -j "$jobs" --target "${names[@]/%/_bench}"; } \
  > "$logs/bench-build.log" 2>&1; then
  tail -n 40 "$logs/bench-build.log" >&2
  exit 1
fi
results=()
for name in "${names[@]}"; do
  log=$logs/bench-$name.log json=$logs/bench-$name.json
  echo "== ${name}_bench (log: $log)"
  if ! "build/release/bench/${name}_bench" --benchmark_color=false --benchmark_out="$json" \
    --benchmark_out_format=json > "$log" 2>&1; then
    tail -n 20 "$log" >&2
    exit 1
  fi
  results+=("$json")
done
echo
python3 bench/summary.py bench/aims.txt "${results[@]}"
