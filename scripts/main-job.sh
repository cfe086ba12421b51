#!/usr/bin/env bash
# The system's main job on a build tree: run every registered self-check, each
# from its own temporary working directory. Exits non-zero when any fails.
set -euo pipefail
build=${1:-build}
exec "$build/bin/velbrin-selftest"
