#!/usr/bin/env bash
# The system's main job on a build tree: play the example patch
# resources/chord.velbrin through the plug-in component (velbrin-host) into
# velbrin-demo.wav and draw its editor into velbrin-demo.png, both in the
# current directory, printing each channel's peak and RMS and where the
# files went. Further arguments are velbrin-host options (default length
# 3 s).
#
#   scripts/main-job.sh [build-dir] [velbrin-host options...]
#   scripts/main-job.sh --help        this text
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^set -/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;; esac
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
length=(--seconds 3)
for a in "$@"; do
  case $a in --seconds | --frames) length=() ;; esac
done
exec "$build/bin/velbrin-host" "${length[@]}" --channels 2 --png "$PWD/velbrin-demo.png" --size 960x540 \
  "$@" "$root/resources/chord.velbrin" "$PWD/velbrin-demo.wav"
