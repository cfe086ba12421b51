#!/usr/bin/env bash
# Runs a long Lua test (one that takes a count and a seed as its arguments)
# in chunks over consecutive seeds, each chunk under a time limit, stopping
# at the first failure. Used by the long fuzzing runs.
#
#   scripts/lua-chunks.sh NAME SCRIPT BUILD TOTAL CHUNK LIMIT-SECONDS UNIT
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=$1 script=$2 build=$3 total=$4 chunk=$5 limit=$6 unit=$7
base=$(basename "$script")
seed=1
done_count=0
while [ "$done_count" -lt "$total" ]; do
  n=$(( total - done_count < chunk ? total - done_count : chunk ))
  if ! timeout "$limit" "$build/bin/velbrin-lua" --temp-dir --resources "$root/resources" \
      "$script" "$n" "$seed" > >(grep -E "^${base%.lua}|^Lua Error|${base}:" || true) 2>&1; then
    echo "$name: seed $seed failed (or ran over $limit s)" >&2
    exit 1
  fi
  done_count=$(( done_count + n ))
  seed=$(( seed + 1 ))
done
echo "$name: $done_count $unit, no fault"
