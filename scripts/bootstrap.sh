#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the demo need, each at the
# version the archive serves now: a machine that kept its packages gets what a new one gets.
set -euo pipefail
case "${1:-}" in
  "") ;;
  --help | -h)
    echo "usage: bash scripts/bootstrap.sh
Installs the Debian packages of the build, the tests, the benchmarks and the demo, or brings them
up to the version the archive serves now (apt-get, as root or through sudo), and a locale with a
decimal comma. An archive that cannot be reached is not fatal while every package is present.
Exit status: 0 all present, 1 packages missing and the archive unreachable, 2 bad options;
apt-get's status when an installation fails."
    exit 0
    ;;
  *)
    printf 'bootstrap.sh: unknown option %s\nusage: bash scripts/bootstrap.sh\n' "$1" >&2
    exit 2
    ;;
esac

PACKAGES=(
  # build tools; valgrind for the memcheck pass
  build-essential cmake ninja-build pkg-config ccache mold git clang-format valgrind
  # the sanitizer tree and the libFuzzer targets: clang 16, its sanitizer runtimes and the
  # symbolizer they call for stack traces
  clang-16 libclang-rt-16-dev llvm-16
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # detection engine
  libopencv-dev libopencv-contrib-dev opencv-data libyajl-dev libzip-dev zipcmp zipmerge ziptool zlib1g-dev
  libjpeg62-turbo-dev libturbojpeg0-dev libtbb-dev libprotobuf-dev protobuf-compiler libdivide-dev
  # real photographs of the engine's evaluation (read from their installed paths)
  opencv-doc python3-skimage
  # photographs of people whose faces the frame generator puts on its portrait cards
  libdlib19.1
  # main library
  libicu-dev libsqlite3-dev sqlite3 libcurl4-openssl-dev libboost-dev libssl-dev nlohmann-json3-dev
  qt6-base-dev libqt6opengl6-dev fonts-dejavu-core
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev libavdevice-dev ffmpeg
  # the face tracker and the face-scan engine (68-point shape model); the demo's spoken answers
  libdlib-dev libdlib-data espeak-ng
  # the web page screen's HTML engine; the desktop services (link handler, clipboard) and their tests
  liblitehtml-dev xdg-utils xclip
  # locales for decimal-separator tests; sanitizer runtime helpers
  locales xvfb xauth
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The whole list, not only what is missing: apt-get brings installed packages (and the libraries
# they pin) up to the archive's versions too.
if $SUDO apt-get update -qq; then
  echo "bootstrap: installing or updating ${#PACKAGES[@]} package(s)${missing:+ (${#missing[@]} missing: ${missing[*]})}"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${PACKAGES[@]}" >/dev/null
elif [ "${#missing[@]}" -gt 0 ]; then
  echo "bootstrap: the package archive cannot be reached and ${#missing[@]} package(s) are missing: ${missing[*]}" >&2
  exit 1
else
  echo "bootstrap: the package archive cannot be reached; the installed packages are used as they are" >&2
fi

# A locale whose decimal separator is ','.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf8$'; then
  if [ -f /etc/locale.gen ]; then
    $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
    $SUDO locale-gen >/dev/null
  fi
fi
echo "bootstrap: all packages present"
