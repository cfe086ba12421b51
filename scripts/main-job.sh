#!/usr/bin/env bash
# The system's main job on a build tree: for now, report what was built.
set -euo pipefail
build=${1:-build}
echo "Built in $build:"
ls "$build/bin" "$build/lib" 2>/dev/null | sed 's/^/  /'
