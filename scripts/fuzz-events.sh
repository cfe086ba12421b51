#!/usr/bin/env bash
# The long form of the editor scripts' odd-input run (tests/lua/EditorOddInput.lua,
# whose 10,000-step form ctest runs): random events, typed answers, files and
# commands with the strict switch off, in chunks of 100,000 steps over
# consecutive seeds, each chunk under a limit of processor time, stopping at
# the first failure.
#
#   scripts/fuzz-events.sh [build-dir] [total-steps]    (default build, 1000000)
#   scripts/fuzz-events.sh --help                       this text
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/fuzz-arguments.sh"
fuzz_arguments "$0" 2 "$@"
build=${1:-$root/build}
total=${2:-1000000}
fuzz_check_count "$total" total-steps
fuzz_check_build "$build"
exec "$root/scripts/lua-chunks.sh" fuzz-events "$root/tests/lua/EditorOddInput.lua" "$build" \
  "$total" 100000 1800 steps
