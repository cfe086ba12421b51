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
build=${1:-$root/build}
total=${2:-1000000}
chunk=100000
seed=1
done_steps=0
while [ "$done_steps" -lt "$total" ]; do
  n=$(( total - done_steps < chunk ? total - done_steps : chunk ))
  if ! timeout 1800 "$build/bin/velbrin-lua" --temp-dir --resources "$root/resources" \
      "$root/tests/lua/EditorOddInput.lua" "$n" "$seed" > >(grep -E '^EditorOddInput|^Lua Error|EditorOddInput.lua:' || true) 2>&1; then
    echo "fuzz-events: seed $seed failed (or ran over 1800 s)" >&2
    exit 1
  fi
  done_steps=$(( done_steps + n ))
  seed=$(( seed + 1 ))
done
echo "fuzz-events: $done_steps steps, no fault"
