#!/usr/bin/env bash
# Every script and tool as a person first meets it: --help prints a usage and exits 0 at once (in
# well under a second on an idle machine; the bound here is 15 s, as CI machines are busy), an
# unknown option is named and exits 2, and neither leaves a file behind. The scripts run in a
# copy of the tree (which must gain no file and no build folder); the tools in an empty folder.
#   help-test.sh SOURCE_DIR TOOL...
set -uo pipefail
source_dir=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# One run: expects the status and, in the chosen stream, the text.
expect() {  # expect NAME STATUS STREAM TEXT COMMAND...
  local name=$1 status=$2 stream=$3 text=$4
  shift 4
  local rc=0
  timeout 15 "$@" > "$work/out" 2> "$work/err" < /dev/null || rc=$?
  if ((rc != status)); then
    fail "$name: exit status $rc, not $status"
    sed 's/^/    /' "$work/out" "$work/err" | head -n 8
  elif ! grep -qF -- "$text" "$work/$stream"; then
    fail "$name: std$stream does not say \"$text\""
    sed 's/^/    /' "$work/$stream" | head -n 8
  fi
}

tree=$work/tree
mkdir -p "$tree"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$tree" 2> /dev/null) ||
  (cd "$source_dir" && git ls-files -z --cached | xargs -0 cp --parents -t "$tree")
(cd "$tree" && find . -path ./.git -prune -o -print | sort) > "$work/before"

for script in "$tree"/scripts/*.sh; do
  name=scripts/$(basename "$script")
  expect "$name --help" 0 out "usage:" bash "$script" --help
  expect "$name --bogus-option" 2 err "unknown option --bogus-option" bash "$script" --bogus-option
done
(cd "$tree" && find . -path ./.git -prune -o -print | sort) > "$work/after"
if ! diff -q "$work/before" "$work/after" > /dev/null; then
  fail "the scripts' help left files behind:"
  diff "$work/before" "$work/after" | sed -n 's/^> /    /p' | head -n 10
fi

mkdir -p "$work/cwd"
for tool in "$@"; do
  tool=$(realpath "$tool")
  name=$(basename "$tool")
  cd "$work/cwd"
  expect "$name --help" 0 out "usage:" env QT_QPA_PLATFORM=offscreen "$tool" --help
  expect "$name --bogus-option" 2 err "unknown option --bogus-option" env QT_QPA_PLATFORM=offscreen "$tool" --bogus-option
  cd "$work"
  if [ -n "$(ls -A "$work/cwd")" ]; then
    fail "$name left files in its folder: $(ls -A "$work/cwd" | head -n 5 | tr '\n' ' ')"
    rm -rf "${work:?}/cwd" && mkdir -p "$work/cwd"
  fi
done
if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "help and unknown options: $(ls "$tree"/scripts/*.sh | wc -l) scripts and $# tools fine"
