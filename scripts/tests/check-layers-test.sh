#!/usr/bin/env bash
# The layering checker on a small temporary tree: clean, then with one planted fault at a time.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
failures=0

put() {  # put FILE LINE...: writes the file with one line each
  mkdir -p "$tree/$(dirname "$1")"
  local f="$tree/$1"
  shift
  printf '%s\n' "$@" >"$f"
}

check() {
  bash "$here/check-layers.sh" --root "$tree" --table "$here/layers.txt" >"$tree/out.txt" 2>&1
}

expect_pass() {
  if ! check; then
    echo "FAIL: $1: the checker refused a clean tree"
    cat "$tree/out.txt"
    failures=$((failures + 1))
  fi
}

expect_fail() {  # expect_fail NAME TEXT: the checker fails and names TEXT
  if check; then
    echo "FAIL: $1: the checker passed"
    failures=$((failures + 1))
  elif ! grep -qF -- "$2" "$tree/out.txt"; then
    echo "FAIL: $1: the output does not name \"$2\""
    cat "$tree/out.txt"
    failures=$((failures + 1))
  fi
}

clean_tree() {
  rm -rf "${tree:?}"/*
  put platform/dispatch/Queue.h '#pragma once'
  put platform/ui/View.h '#pragma once' '#include <QPainter>' '#include "platform/dispatch/Queue.h"'
  put engine/utils/Tasks.h '#pragma once' '#include "platform/dispatch/Queue.h"'
  put engine/utils/TaskGroup.cpp '#include <tbb/task_group.h>' '#include "engine/utils/Tasks.h"'
  put sdk/core/store/Store.h '#pragma once' '#include "platform/ui/View.h"'
  put engine/utils/Tasks.cpp '#include "engine/utils/Tasks.h"'
  put engine/utils/Clock.h '#pragma once'
  put sdk/core/engine/Engine.cpp '#include "sdk/core/store/Store.h"' '#include "engine/utils/Clock.h"'
  put sdk/core/engine/tests/EngineTest.cpp '#include "sdk/core/engine/Engine.h"' '#include "tools/reference-service/Service.h"'
  put sdk/core/engine/Engine.h '#pragma once'
  put sdk/chat/screen/Screen.cpp '#include "sdk/core/store/Store.h"'
  put tools/reference-service/Service.h '#pragma once' '#include "platform/dispatch/Queue.h"'
  mkdir -p "$tree/docs"
  printf '%s\n' 'Order:' '<!-- measured sdk order: begin -->' '<!-- measured sdk order: end -->' >"$tree/docs/ARCHITECTURE.md"
}

clean_tree
expect_pass "clean tree"
grep -qF "core/store" "$tree/out.txt" || { echo "FAIL: the measured order is not printed"; failures=$((failures + 1)); }
bash "$here/check-layers.sh" --root "$tree" --table "$here/layers.txt" --write-doc >/dev/null
# chat/screen includes only core/store, yet sits above every core module: its group is higher.
grep -qF " 1  core/engine" "$tree/docs/ARCHITECTURE.md" && grep -qF " 2  chat/screen" "$tree/docs/ARCHITECTURE.md" ||
  { echo "FAIL: --write-doc did not write the measured order by group"; cat "$tree/docs/ARCHITECTURE.md"; failures=$((failures + 1)); }

put platform/dispatch/Queue.cpp '#include "sdk/core/engine/Engine.h"'
expect_fail "platform includes sdk" "platform/dispatch/Queue.cpp:1: includes sdk/core/engine/Engine.h (platform/ is below sdk/)"

clean_tree
put plugins/liveness3d/Adaptor.cpp '#include "sdk/core/store/Store.h"'
expect_fail "a plug-in includes the sdk" "(plugins/ is beside sdk/)"

clean_tree
put platform/dispatch/Queue.cpp '#include "platform/ui/View.h"'
expect_fail "a lower platform module includes a higher one" "(platform/dispatch is below platform/ui)"

clean_tree
put sdk/core/store/Store.cpp '#include "sdk/core/engine/Engine.h"'
put sdk/core/engine/Engine.h '#pragma once' '#include "sdk/core/store/Store.h"'
expect_fail "an sdk cycle" "the sdk module graph has a cycle"

clean_tree
put sdk/core/store/Store.cpp '#include "sdk/chat/screen/Screen.h"'
put sdk/chat/screen/Screen.h '#pragma once'
expect_fail "core includes chat" "sdk group order"

clean_tree
put engine/utils/Image.cpp '#include "platform/ui/View.h"'
expect_fail "the engine reaches Qt" "the engine has no Qt"

clean_tree
put engine/utils/Tasks.h '#pragma once' '#include <tbb/task_group.h>'
put sdk/chat/screen/Screen.cpp '#include "sdk/core/store/Store.h"' '#include "engine/utils/Tasks.h"'
expect_fail "Qt meets TBB" "Qt never meets TBB"

clean_tree
put engine/refinder/Solver.cpp '#include "engine/utils/Tasks.h"' '#include <oneapi/tbb/parallel_for.h>'
expect_fail "the engine includes TBB past its wrapper" "engine/refinder/Solver.cpp:2: includes <oneapi/tbb/parallel_for.h>"
put engine/refinder/Solver.cpp '#include "engine/utils/Tasks.h"'
put bench/engine/EngineBench.cpp '#include <tbb/global_control.h>'
expect_fail "a benchmark includes TBB" "bench/engine/EngineBench.cpp:1: includes <tbb/global_control.h>"

clean_tree
put sdk/chat/screen/Screen.cpp '#include "sdk/core/engine/tests/Fixture.h"'
put sdk/core/engine/tests/Fixture.h '#pragma once'
expect_fail "test support outside tests" "test support included outside tests"

clean_tree
put sdk/chat/screen/tests/ScreenTest.cpp '#include "sdk/core/engine/tests/Fixture.h"'
put sdk/core/engine/tests/Fixture.h '#pragma once'
expect_fail "another module's tests/ header" "sdk/chat/screen/tests/ScreenTest.cpp:1: includes sdk/core/engine/tests/Fixture.h"
put sdk/chat/screen/tests/ScreenTest.cpp '#include "sdk/core/engine/testing/Fixture.h"'
put sdk/core/engine/testing/Fixture.h '#pragma once'
expect_pass "another module's testing/ header"

clean_tree
put sdk/core/store/Store.cpp '#include "platform/ui/detail/Paint.h"'
put platform/ui/detail/Paint.h '#pragma once'
expect_fail "a private header" "(private to platform/ui/)"

clean_tree
put gadgets/Thing.cpp '#include "platform/dispatch/Queue.h"'
expect_fail "an undeclared top-level folder" "top-level folder gadgets/"

clean_tree
put sdk/library/host-headers.txt '# surface' 'sdk/core/engine/Engine.h' 'platform/'
put tools/qvkyc-demo/Host.cpp '#include "sdk/core/engine/Engine.h"' '#include "platform/ui/View.h"'
put tools/qvkyc-demo/ScreenRobot.cpp '#include "sdk/core/store/Store.h"'
expect_pass "a sample host on the surface, its robot exempt"
put tools/qvkyc-demo/Host.cpp '#include "sdk/core/store/Store.h"'
expect_fail "a sample host off the surface" "tools/qvkyc-demo/Host.cpp:1: includes sdk/core/store/Store.h"

clean_tree
put sdk/chat/screen/Screen.cpp '#include "sdk/core/store/Store.h"' 'auto c = QVFacade::colors();'
expect_fail "the sdk reads a value through the facade" "sdk/chat/screen/Screen.cpp:2: QVFacade::colors"
put sdk/chat/screen/Screen.cpp '#include "sdk/core/store/Store.h"' 'auto s = QVFacade::getSupportScreen();'
expect_pass "the facade's own slots stay open to the sdk"

if [ "$failures" -ne 0 ]; then
  echo "check-layers-test: $failures failure(s)"
  exit 1
fi
echo "check-layers-test: ok"
