#!/usr/bin/env bash
# The editor window's benchmark (bench/window/EditorWindowBench.cpp) under a
# virtual X server: frame time of the editor-like scene in the window against
# the same scene headless, and the share of a frame the Editor's mutex is held
# in each drawing mode. Arguments go to the program (--seconds, --size,
# --scene); the build directory is $BUILD (default build/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
cmake --build "$build" --target velbrin-editor-bench >/dev/null
exec "$root/scripts/xvfb.sh" --screen 1400x900x24 "$build/bin/velbrin-editor-bench" "$@"
