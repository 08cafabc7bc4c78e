#!/usr/bin/env bash
# Runs the main job (scripts/demo.sh) into a scratch folder and writes the README's two pictures
# from its screenshots: the document camera with the tracker's outline and the final chat.
set -euo pipefail
case "${1:-}" in
  "") ;;
  --help | -h)
    echo "usage: bash scripts/readme-pictures.sh
Runs the main job (bash scripts/demo.sh, which builds what is missing) with its screenshots in a
scratch folder and writes docs/images/demo-camera.png (the first document camera) and
docs/images/demo-chat.png (the final chat) from them, 300 pixels wide.
Exit status: 0 written, 1 the run or a picture failed, 2 bad options."
    exit 0
    ;;
  *)
    printf 'readme-pictures.sh: unknown option %s\nusage: bash scripts/readme-pictures.sh\n' "$1" >&2
    exit 2
    ;;
esac
cd "$(dirname "$0")/.."
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
bash scripts/demo.sh --timeout 360 --screenshots "$shots" > "$shots/run.log" 2>&1 || {
  tail -n 20 "$shots/run.log" >&2
  exit 1
}
picture() {  # picture SCREENSHOT-SUFFIX OUT
  local shot
  shot=$(ls "$shots"/*-"$1".png | head -n 1)
  [ -n "$shot" ] || { echo "readme-pictures.sh: no screenshot *-$1.png" >&2; exit 1; }
  ffmpeg -v error -y -i "$shot" -vf scale=300:-1:flags=area "$2"
  echo "$2 from $(basename "$shot")"
}
picture camera-1 docs/images/demo-camera.png
picture chat-final docs/images/demo-chat.png
