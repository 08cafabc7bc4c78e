#!/usr/bin/env bash
# Formats every C++ source of the tree in place; with --check, lists unformatted files and fails.
set -euo pipefail
usage="usage: bash scripts/format.sh [--check]
Formats every C++ source of the tree in place with clang-format (.clang-format).
  --check   change nothing: list the files that are not formatted; exit 1 when there are any
  --help    this text
Exit status: 0 formatted (or, with --check, all formatted), 1 unformatted files, 2 bad options."
check=0
for arg in "$@"; do
  case "$arg" in
    --help | -h) echo "$usage"; exit 0 ;;
    --check) check=1 ;;
    *) printf 'format.sh: unknown option %s\n%s\n' "$arg" "${usage%%$'\n'*}" >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
files() { git ls-files '*.h' '*.hpp' '*.cpp' '*.cc' | grep -v '\.pb\.'; }
if ((check)); then
  bad=$(files | xargs -r -P "$(nproc)" -n 20 clang-format --dry-run 2>&1 | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning:.*/\1/p' | sort -u)
  if [ -n "$bad" ]; then
    echo "format: these files are not formatted (run bash scripts/format.sh):"
    echo "$bad" | sed 's/^/  /'
    exit 1
  fi
  echo "format: ok"
  exit 0
fi
files | xargs -r -P "$(nproc)" -n 20 clang-format -i
