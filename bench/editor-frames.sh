#!/usr/bin/env bash
# Frame times of the product editor drawing a just-loaded 100-node patch
# (bench/window/EditorPatchFramesBench.cpp): headless, then in the editor
# window under a virtual X server, each with its node groups drawn directly
# and through the group texture cache. Arguments go to both runs (--frames,
# --size); the build directory is $BUILD (default build/). Mesa's rasterizer
# runs without threads, on the measuring core.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
cmake --build "$build" --target velbrin-editor-frames >/dev/null
export LP_NUM_THREADS=0
"$build/bin/velbrin-editor-frames" "$@"
"$root/scripts/xvfb.sh" --screen 1400x900x24 "$build/bin/velbrin-editor-frames" --window "$@"
