#!/usr/bin/env bash
# The long form of the saved-patch fuzzing (tests/lua/EditorFuzz.lua, whose
# short form ctest runs): mutated saves through Editor.Load, Paste and
# LoadSubPatch in chunks of 20,000 inputs over consecutive seeds, each chunk
# under a time limit, stopping at the first failure.
#
#   scripts/fuzz-patch.sh [build-dir] [total-inputs]    (default build, 100000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
total=${2:-100000}
chunk=20000
seed=1
done_inputs=0
while [ "$done_inputs" -lt "$total" ]; do
  n=$(( total - done_inputs < chunk ? total - done_inputs : chunk ))
  if ! timeout 900 "$build/bin/velbrin-lua" --temp-dir --resources "$root/resources" \
      "$root/tests/lua/EditorFuzz.lua" "$n" "$seed" > >(grep -E '^EditorFuzz|^Lua Error|EditorFuzz.lua:' || true) 2>&1; then
    echo "fuzz-patch: seed $seed failed (or ran over 900 s)" >&2
    exit 1
  fi
  done_inputs=$(( done_inputs + n ))
  seed=$(( seed + 1 ))
done
echo "fuzz-patch: $done_inputs inputs, no fault"
