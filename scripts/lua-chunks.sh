#!/usr/bin/env bash
# Runs a long Lua test (one that takes a count and a seed as its arguments)
# in chunks over consecutive seeds, each chunk under a limit, stopping at the
# first failure. Used by the long fuzzing runs.
#
#   scripts/lua-chunks.sh NAME SCRIPT BUILD TOTAL CHUNK LIMIT-SECONDS UNIT
#
# The limit is on the chunk's processor time, not the time on the clock: a
# loaded machine makes a chunk wait for a core, never work longer, so load
# alone trips nothing, while a loop that never ends runs past the limit. A
# chunk that gets no processor time at all for $VELBRIN_STALL_SECONDS (default
# 300) of clock time, as one waiting for ever would, fails as well.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=$1 script=$2 build=$3 total=$4 chunk=$5 limit=$6 unit=$7
stall=${VELBRIN_STALL_SECONDS:-300}
base=$(basename "$script")
tick=$(getconf CLK_TCK)

# The processor time the process has used, in clock ticks (user and system,
# all its threads); empty once it is gone.
used_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  # The fields after the command's name, which is in parentheses.
  set -- ${stat##*) }
  echo $((${12} + ${13}))
}

# Runs the command, its output filtered to the lines that tell what it did
# or what failed; fails with the reason.
run_limited() {
  "$@" > >(exec >&3; grep -E "^${base%.lua}|^Lua Error|${base}:" || true) 2>&1 &
  local pid=$! used last=-1 still=0 why=""
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    used=$(used_ticks "$pid")
    [ -n "$used" ] || break
    if [ "$used" -gt $((limit * tick)) ]; then
      why="used over $limit s of processor time"
    elif [ "$used" -eq "$last" ]; then
      still=$((still + 1))
      [ "$still" -lt "$stall" ] || why="used no processor time for $stall s"
    else
      still=0
    fi
    last=$used
    if [ -n "$why" ]; then
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      echo "$why"
      return 1
    fi
  done
  wait "$pid" || { echo "failed"; return 1; }
}

exec 3>&1
seed=1
done_count=0
while [ "$done_count" -lt "$total" ]; do
  n=$(( total - done_count < chunk ? total - done_count : chunk ))
  if ! why=$(run_limited "$build/bin/velbrin-lua" --temp-dir --resources "$root/resources" \
      "$script" "$n" "$seed"); then
    echo "$name: seed $seed $why" >&2
    exit 1
  fi
  done_count=$(( done_count + n ))
  seed=$(( seed + 1 ))
done
echo "$name: $done_count $unit, no fault"
