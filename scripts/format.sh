#!/usr/bin/env bash
# Formats every C++ source of the tree in place; with --check, lists unformatted files and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
files() { git ls-files '*.h' '*.hpp' '*.cpp' '*.cc' | grep -v '\.pb\.'; }
if [ "${1:-}" = "--check" ]; then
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
