#!/usr/bin/env bash
# Runs bench/large-sessions.lua's measures for two builds in turn, round by
# round on one core, and prints each measure's figures and the ratios of
# after over before (a ratio under 1: the after build takes less).
#
#   bench/large-compare.sh BEFORE AFTER [rounds] [core]
#
# BEFORE and AFTER are source folders, each with its plain build in build/.
# The measures are those the work on large patches was held to: the heap
# of 20,000 nodes dragged 200 times and of 99,000 dragged 30 times, the
# fresh start at 5,000 nodes dragged 200 times, and the replays of those
# drags and of 8 nodes added to 40,000 and 99,000.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/rounds.sh"
before=$1 after=$2 rounds=${3:-3} core=${4:-3}
measures=("heap 20000 200" "heap 99000 30" "fresh 5000 200" "replay-drags 5000 200"
          "replay-adds 40000" "replay-adds 99000")
for m in "${measures[@]}"; do
  declare -A runs=()
  for ((r = 1; r <= rounds; r++)); do
    for side in before after; do
      dir=${!side}
      line=$(taskset -c "$core" "$dir/build/bin/velbrin-lua" --temp-dir --resources "$dir/resources" \
               "$here/large-sessions.lua" $m 2>/dev/null | grep -E "^(heap|fresh|replay)" || echo "- failed")
      # The figures of the line: the numbers after its colon.
      figures=$(echo "${line#*:}" | grep -oE '[0-9]+\.[0-9]+' | tr '\n' ' ')
      runs[$side]="${runs[$side]:-}${figures:-- }|"
      echo "$m round $r $side: ${line#*:}"
    done
  done
  # Each figure of the line on its own (a replay of drags has two).
  n=$(echo "${runs[after]%%|*}" | wc -w)
  for ((k = 1; k <= n; k++)); do
    a="" b=""
    IFS='|' read -r -a rb <<<"${runs[before]}"
    IFS='|' read -r -a ra <<<"${runs[after]}"
    for ((r = 0; r < rounds; r++)); do
      b="$b $(echo "${rb[$r]}" | awk -v k=$k '{ print ($k == "" ? "-" : $k) }')"
      a="$a $(echo "${ra[$r]}" | awk -v k=$k '{ print ($k == "" ? "-" : $k) }')"
    done
    echo "$m, figure $k: before $(summary $b) after $(summary $a) after/before $(summary $(round_ratios "$a" "$b"))"
  done
done
