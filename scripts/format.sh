#!/usr/bin/env bash
# Formats every C++ source of the tree in place.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.h' '*.hpp' '*.cpp' '*.cc' | xargs -r clang-format -i
