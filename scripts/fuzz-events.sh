#!/usr/bin/env bash
# The long form of the editor scripts' odd-input run (tests/lua/EditorOddInput.lua,
# whose 10,000-step form ctest runs): random events, typed answers, files and
# commands with the strict switch off, in chunks of 100,000 steps over
# consecutive seeds, each chunk under a time limit, stopping at the first
# failure.
#
#   scripts/fuzz-events.sh [build-dir] [total-steps]    (default build, 1000000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec "$root/scripts/lua-chunks.sh" fuzz-events "$root/tests/lua/EditorOddInput.lua" "${1:-$root/build}" \
  "${2:-1000000}" 100000 1800 steps
