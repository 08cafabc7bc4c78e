#!/usr/bin/env bash
# The SDK as a host developer gets it, from an optimised build tree (default build/release-test):
#   1. installs it into a temporary prefix; every installed library and plug-in resolves its
#      libraries (ldd) without LD_LIBRARY_PATH;
#   2. the installed headers are the declared ones (sdk/library/installed-headers.txt) and each
#      compiles alone against the prefix;
#   3. builds examples/host against that prefix alone (find_package) and runs it to an accepted
#      verification against the reference service, scripted by examples/host/verification.json,
#      and through the stand-alone liveness check (examples/host/liveness.json);
#   4. moves the prefix, builds the example again through the CMake package and through pkg-config
#      with plain compiler flags, and runs both;
#   5. loads the moved prefix's plug-in folder in the face tracker's plug-in test;
#   6. checks each installed library's exports (nm -D) against its declared list: the main
#      library's host surface (scripts/host_exports.py), the project's namespaces for the platform
#      libraries and the plug-ins (cmake/QvExports.map);
#   7. with --deb: builds the Debian packages (cpack) and compares their contents with the install.
# Usage: scripts/install-check.sh [--deb] [BUILD_DIR]
set -euo pipefail
case "${1:-}" in
  --help | -h)
    # The comment at the top of this script, up to its usage line.
    sed -n '2,/^# Usage:/s/^# \{0,1\}//p' "$0" | sed '$s/^Usage:/usage:/'
    exit 0
    ;;
  --deb | "") ;;
  -*)
    printf 'install-check.sh: unknown option %s\nusage: scripts/install-check.sh [--deb] [BUILD_DIR]\n' "$1" >&2
    exit 2
    ;;
esac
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
address=
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "install-check: $*" >&2
  exit 1
}

# Starts a fresh reference service with a script; sets $address.
start_service() {
  local script=$1 out=$2
  "$root/$build/bin/qv-reference-service" --script "$script" --lifetime 120 > "$out" &
  service_pid=$!
  address=
  for _ in $(seq 100); do
    address=$(sed -n 's/^listening //p' "$out")
    [ -n "$address" ] && break
    kill -0 "$service_pid" 2> /dev/null || fail "the reference service did not start"
    sleep 0.1
  done
  [ -n "$address" ] || fail "the reference service did not start within 10 s"
}

stop_service() {
  kill "$service_pid" 2> /dev/null || true
  wait "$service_pid" 2> /dev/null || true
  service_pid=
}

# Runs a host binary against a fresh reference service; it must end on "verification: accepted".
run_host() {
  local host=$1 name=$2
  start_service "$root/examples/host/verification.json" "$work/service-$name.out"
  local log=$work/host-$name.log rc=0
  env -u LD_LIBRARY_PATH QV_IGNORE_SSL_KEY=1 XDG_DATA_HOME="$work/data-$name" QT_QPA_PLATFORM=offscreen \
    timeout 120 "$host" --data-dir "$work/data-$name" "$address" "$work/chat-$name.png" > "$log" 2>&1 || rc=$?
  stop_service
  if [ "$rc" -ne 0 ] || ! grep -q '^verification: accepted$' "$log"; then
    cat "$log" >&2
    fail "$name: the example host did not end on an accepted verification (exit $rc)"
  fi
  [ -s "$work/chat-$name.png" ] || fail "$name: no picture of the chat"
  mkdir -p "$build/screenshots/demo"
  cp "$work/chat-$name.png" "$build/screenshots/demo/example-host-$name.png"
  echo "  $name: verification accepted"
}

# The stand-alone liveness check through the installed plug-in and a scripted scan; it must pass.
run_liveness() {
  local host=$1 name=$2
  start_service "$root/examples/host/liveness.json" "$work/service-liveness-$name.out"
  local log=$work/liveness-$name.log rc=0
  env -u LD_LIBRARY_PATH -u QV_PLUGIN_DIR QV_IGNORE_SSL_KEY=1 QT_QPA_PLATFORM=offscreen \
    timeout 120 "$host" --liveness --scripted-scan --data-dir "$work/data-liveness-$name" "$address" > "$log" 2>&1 ||
    rc=$?
  stop_service
  if [ "$rc" -ne 0 ] || ! grep -q '^liveness: VerificationPassedSuccessfully$' "$log"; then
    cat "$log" >&2
    fail "$name: the example host's liveness check did not pass (exit $rc)"
  fi
  echo "  $name: liveness check passed"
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

# The installed headers are the declared ones, and each compiles by itself against the prefix.
include=$prefix/include/QuorvaneKYC
grep -v -e '^#' -e '^$' sdk/library/installed-headers.txt | sort > "$work/headers-declared.txt"
(cd "$include" && find . -type f | sed 's#^\./##' | sort) > "$work/headers-installed.txt"
diff "$work/headers-declared.txt" "$work/headers-installed.txt" > "$work/headers.diff" ||
  { cat "$work/headers.diff" >&2; fail "the installed headers differ from sdk/library/installed-headers.txt"; }
json_flags=$(pkg-config --cflags nlohmann_json 2> /dev/null || true)
# shellcheck disable=SC2016,SC2086
xargs -P 2 -I{} sh -c 'printf "#include \"%s\"\n" "$1" | c++ -std=c++20 -fsyntax-only -I"$2" $3 -x c++ - 2> "$4/alone-$(echo "$1" | tr / _).log" ||
  { echo "$1" >> "$4/alone-failed.txt"; }' _ {} "$include" "$json_flags" "$work" < "$work/headers-declared.txt"
if [ -s "$work/alone-failed.txt" ]; then
  while read -r h; do
    echo "install-check: $h does not compile alone:" >&2
    head -n 5 "$work/alone-$(echo "$h" | tr / _).log" >&2
  done < "$work/alone-failed.txt"
  fail "installed headers that do not compile alone"
fi
echo "  headers: $(wc -l < "$work/headers-declared.txt") installed as declared, each compiles alone"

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
run_liveness "$work/example/example-host" find_package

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

# The platform libraries and the plug-ins: the project's names only.
platform_libs=()
while IFS= read -r -d '' f; do platform_libs+=("$f"); done < <(find "$moved/lib" -name '*.so' ! -name 'libQuorvaneKYC.so*' -type f -print0 | sort -z)
python3 scripts/host_exports.py --check-map "${platform_libs[@]}" > "$work/exports-map.log" ||
  { grep -v ' 0 outside$' "$work/exports-map.log" | head -n 40 >&2; fail "a platform library or plug-in exports names outside cmake/QvExports.map"; }
echo "  exports: ${#platform_libs[@]} platform libraries and plug-ins export the project's names only"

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
