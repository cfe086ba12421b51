#!/usr/bin/env bash
# The long form of the saved-patch fuzzing (tests/lua/EditorFuzz.lua, whose
# short form ctest runs): mutated saves through Editor.Load, Paste and
# LoadSubPatch in chunks of 20,000 inputs over consecutive seeds, each chunk
# under a time limit, stopping at the first failure.
#
#   scripts/fuzz-patch.sh [build-dir] [total-inputs]    (default build, 100000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec "$root/scripts/lua-chunks.sh" fuzz-patch "$root/tests/lua/EditorFuzz.lua" "${1:-$root/build}" \
  "${2:-100000}" 20000 900 inputs
