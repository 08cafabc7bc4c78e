#!/usr/bin/env bash
# The SDK as a host developer gets it, from an optimised build tree (default build/release-test):
#   1. installs it into a temporary prefix; every installed library and plug-in resolves its
#      libraries (ldd) without LD_LIBRARY_PATH;
#   2. builds examples/host against that prefix alone (find_package) and runs it to an accepted
#      verification against the reference service, scripted by examples/host/verification.json;
#   3. moves the prefix, builds the example again through the CMake package and through pkg-config
#      with plain compiler flags, and runs both;
#   4. loads the moved prefix's plug-in folder in the face tracker's plug-in test;
#   5. checks that the main library exports the host surface only (scripts/host_exports.py);
#   6. with --deb: builds the Debian packages (cpack) and compares their contents with the install.
# Usage: scripts/install-check.sh [--deb] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
deb=0
if [ "${1:-}" = "--deb" ]; then
  deb=1
  shift
fi
build=${1:-build/release-test}
root=$PWD
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-install-check.XXXXXX")
service_pid=
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "install-check: $*" >&2
  exit 1
}

# Runs a host binary against a fresh reference service; it must end on "verification: accepted".
run_host() {
  local host=$1 name=$2 out=$work/service-$2.out
  "$root/$build/bin/qv-reference-service" --script "$root/examples/host/verification.json" --lifetime 120 > "$out" &
  service_pid=$!
  local address=
  for _ in $(seq 100); do
    address=$(sed -n 's/^listening //p' "$out")
    [ -n "$address" ] && break
    kill -0 "$service_pid" 2> /dev/null || fail "the reference service did not start"
    sleep 0.1
  done
  [ -n "$address" ] || fail "the reference service did not start within 10 s"
  local log=$work/host-$name.log rc=0
  env -u LD_LIBRARY_PATH QV_IGNORE_SSL_KEY=1 XDG_DATA_HOME="$work/data-$name" QT_QPA_PLATFORM=offscreen \
    timeout 120 "$host" "$address" "$work/chat-$name.png" > "$log" 2>&1 || rc=$?
  kill "$service_pid" 2> /dev/null || true
  wait "$service_pid" 2> /dev/null || true
  service_pid=
  if [ "$rc" -ne 0 ] || ! grep -q '^verification: accepted$' "$log"; then
    cat "$log" >&2
    fail "$name: the example host did not end on an accepted verification (exit $rc)"
  fi
  [ -s "$work/chat-$name.png" ] || fail "$name: no picture of the chat"
  mkdir -p "$build/screenshots/demo"
  cp "$work/chat-$name.png" "$build/screenshots/demo/example-host-$name.png"
  echo "  $name: verification accepted"
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log" >&2; fail "install failed"; }
for f in lib/libQuorvaneKYC.so lib/plugins/libQuorvaneKYC_DocumentTracker.so lib/plugins/libQuorvaneKYC_Liveness3D.so \
  lib/plugins/libQuorvaneKYC_FaceTracker.so lib/cmake/QuorvaneKYC/QuorvaneKYCConfig.cmake \
  lib/cmake/QuorvaneKYC/QuorvaneKYCConfigVersion.cmake lib/pkgconfig/QuorvaneKYC.pc \
  include/QuorvaneKYC/sdk/core/facade/QVFacade.h share/quorvane/sdk/Info.json; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
compgen -G "$prefix/lib/plugins/QuorvaneKYC_DocumentTracker/data-zip/*.zip" > /dev/null || fail "no tracker bundle installed"
compgen -G "$prefix/lib/plugins/QuorvaneKYC_Liveness3D/*.png" > /dev/null || fail "no liveness images installed"

# Every shared object under the prefix finds its libraries.
checked=0 missing=0
while IFS= read -r -d '' f; do
  checked=$((checked + 1))
  if env -u LD_LIBRARY_PATH ldd "$f" | grep -q 'not found'; then
    echo "install-check: $f:" >&2
    env -u LD_LIBRARY_PATH ldd "$f" | grep 'not found' >&2
    missing=$((missing + 1))
  fi
done < <(find "$prefix" -type f -name '*.so*' -print0)
[ "$missing" -eq 0 ] || fail "$missing installed libraries do not resolve"
echo "  ldd: $checked installed libraries and plug-ins resolve"

# The example against the prefix alone: a build folder outside the tree, nothing but the package.
cmake -S examples/host -B "$work/example" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
  > "$work/example-configure.log" || { cat "$work/example-configure.log" >&2; fail "example: configure failed"; }
cmake --build "$work/example" > "$work/example-build.log" || { cat "$work/example-build.log" >&2; fail "example: build failed"; }
run_host "$work/example/example-host" find_package

# The prefix moved: the package and the pkg-config file find everything from their own place.
moved=$work/moved/elsewhere
mkdir -p "$work/moved"
mv "$prefix" "$moved"
cmake -S examples/host -B "$work/example-moved" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$moved" \
  > "$work/example-moved.log" && cmake --build "$work/example-moved" >> "$work/example-moved.log" ||
  { cat "$work/example-moved.log" >&2; fail "example: build against the moved prefix failed"; }
run_host "$work/example-moved/example-host" moved-find_package
# shellcheck disable=SC2046
c++ -O1 -o "$work/host-pkg-config" examples/host/host.cpp \
  $(PKG_CONFIG_PATH="$moved/lib/pkgconfig" pkg-config --cflags --libs QuorvaneKYC) -Wl,-rpath,"$moved/lib" ||
  fail "example: build through pkg-config failed"
run_host "$work/host-pkg-config" moved-pkg-config

# The installed plug-in folder: "TrackingImpl" found by name.
if [ -x "$build/bin/qv_facetracker_plugin_tests" ]; then
  QV_PLUGIN_DIR="$moved/lib/plugins" "$build/bin/qv_facetracker_plugin_tests" --gtest_brief=1 > "$work/plugin.log" 2>&1 ||
    { cat "$work/plugin.log" >&2; fail "the installed face-tracker plug-in"; }
  echo "  installed plug-in folder: $(grep -E '^\[  (PASSED|SKIPPED) +\]' "$work/plugin.log" | tr '\n' ' ')"
fi

# Exported symbols: nothing outside the host surface.
echo "  exports: $(python3 scripts/host_exports.py --check "$moved/lib/libQuorvaneKYC.so" | tail -n 1)"
python3 scripts/host_exports.py --check "$moved/lib/libQuorvaneKYC.so" > /dev/null || {
  python3 scripts/host_exports.py --check "$moved/lib/libQuorvaneKYC.so" | head -n 40 >&2
  fail "the main library exports symbols outside the host surface"
}

if [ "$deb" -eq 1 ]; then
  (cd "$work" && cpack -G DEB --config "$root/$build/CPackConfig.cmake" > "$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
  packaged=$work/packaged.txt
  : > "$packaged"
  for p in "$work"/*.deb; do
    dpkg-deb --contents "$p" | awk '{print $6}' | sed -n 's#^\./opt/quorvanekyc/##p' | grep -v -e '/$' -e '^$' >> "$packaged"
    echo "  $(basename "$p"): $(dpkg-deb --field "$p" Depends | cut -c1-100)..."
  done
  (cd "$moved" && find . \( -type f -o -type l \) | sed 's#^\./##') | sort > "$work/installed.txt"
  sort -o "$packaged" "$packaged"
  diff "$work/installed.txt" "$packaged" > "$work/deb.diff" || { cat "$work/deb.diff" >&2; fail "the packages differ from the install"; }
  echo "  deb: $(wc -l < "$packaged") files, as installed"
fi
echo "install-check: ok"
