#!/usr/bin/env bash
# The system's main job on a build tree: render the bundled demo patch
# (resources/demo.lua) with velbrin-render into velbrin-demo.wav in the
# current directory, printing each channel's peak and RMS and where the file
# went. Further arguments are velbrin-render options (default length 3 s).
#
#   scripts/main-job.sh [build-dir] [velbrin-render options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
length=(--seconds 3)
for a in "$@"; do
  case $a in --seconds | --frames) length=() ;; esac
done
exec "$build/bin/velbrin-render" "${length[@]}" --channels 2 "$@" \
  "$root/resources/demo.lua" "$PWD/velbrin-demo.wav"
