#!/usr/bin/env bash
# Layering checks over the whole tree against the table in scripts/layers.txt (no build needed):
# top-level and module order, test support, private headers, "the engine has no Qt" and
# "Qt never meets TBB". Prints the measured sdk order; exits 1 with the offending includes.
# Options: --graph (the sdk module graph too), --write-doc (refresh the order in
# docs/ARCHITECTURE.md), --root DIR and --table FILE (check another tree, for the checker's test).
set -euo pipefail
exec python3 "$(dirname "${BASH_SOURCE[0]}")/check_layers.py" "$@"
