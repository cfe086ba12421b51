#!/usr/bin/env bash
# The long form of the saved-patch fuzzing (tests/lua/EditorFuzz.lua, whose
# short form ctest runs): mutated saves through Editor.Load, Paste and
# LoadSubPatch in chunks of 20,000 inputs over consecutive seeds, each chunk
# under a limit of processor time, stopping at the first failure.
#
#   scripts/fuzz-patch.sh [build-dir] [total-inputs]    (default build, 100000)
#   scripts/fuzz-patch.sh --help                        this text
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/fuzz-arguments.sh"
fuzz_arguments "$0" 2 "$@"
build=${1:-$root/build}
total=${2:-100000}
fuzz_check_count "$total" total-inputs
fuzz_check_build "$build"
exec "$root/scripts/lua-chunks.sh" fuzz-patch "$root/tests/lua/EditorFuzz.lua" "$build" \
  "$total" 20000 900 inputs
