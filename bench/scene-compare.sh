#!/usr/bin/env bash
# Frames per second of the editor-like scene through the GL renderer against
# Cairo drawing it into an image surface (bench/SceneFrameBench.cpp), with
# Mesa's rasterizer on one thread (LP_NUM_THREADS=1) and on its default
# threads, for the full scene and the one ten times smaller. Prints each
# figure and the ratio ours/Cairo (above 1: ours draws more frames a
# second).
#
# Usage: bench/scene-compare.sh [--build DIR] [--min-time SECONDS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/../build"
min_time=2
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --min-time) min_time="$2"; shift 2 ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "scene-compare.sh: unknown argument '$1' (try --help)" >&2; exit 2 ;;
  esac
done
case "$min_time" in ''|*[!0-9.]*) echo "scene-compare.sh: --min-time takes a number of seconds" >&2; exit 2 ;; esac
bench="$build/bin/velbrin-bench"
[ -x "$bench" ] || { echo "scene-compare.sh: no $bench (build first)" >&2; exit 2; }
export VELBRIN_RESOURCES="${VELBRIN_RESOURCES:-$here/../resources}"

printf '%-22s %-8s %10s %10s %11s\n' scene threads ours_fps cairo_fps ours/cairo
for threads in 1 default; do
  if [ "$threads" = default ]; then unset LP_NUM_THREADS; else export LP_NUM_THREADS="$threads"; fi
  "$bench" --benchmark_filter='^SceneFrames/' --benchmark_min_time="$min_time" \
           --benchmark_format=console 2>/dev/null |
    awk -v threads="$threads" '/^SceneFrames\// {
      scene = $1; sub(/^SceneFrames\//, "", scene); sub(/\/real_time$/, "", scene)
      ours = cairo = ratio = ""
      for (i = 1; i <= NF; ++i) {
        if ($i ~ /^ours_fps=/) { ours = substr($i, 10) }
        if ($i ~ /^cairo_fps=/) { cairo = substr($i, 11) }
        if ($i ~ /^ours\/cairo=/) { ratio = substr($i, 12) }
      }
      printf "%-22s %-8s %10.1f %10.1f %11.2f\n", scene, threads, ours, cairo, ratio
    }'
done
