#!/bin/bash
# The first load of a large patch in a fresh process, as a user opening it
# meets it, for two builds side by side: each round runs
# bench/document-load.lua once (one load) with each build, in an order that
# alternates from round to round, on one processor. Prints each side's
# Editor.Load seconds and the median of the per-round ratios A/B with their
# range.
#
#   bench/load-compare.sh [--rounds N] [--core C] [--nodes N] \
#       BUILD_A RESOURCES_A BUILD_B RESOURCES_B
#
# BUILD is a build folder (its bin/velbrin-lua runs, with LD_LIBRARY_PATH
# set to its lib/ so that a copied build runs its own library); RESOURCES
# the editor scripts to load with (a folder holding Editor.luajit).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/rounds.sh"

rounds=7 core=0 nodes=100000
usage() { sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=${2:?}; shift 2 ;;
    --core) core=${2:?}; shift 2 ;;
    --nodes) nodes=${2:?}; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "unknown option $1" >&2; usage >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -ne 4 ]; then usage >&2; exit 2; fi
for n in "$rounds" "$core" "$nodes"; do
  case "$n" in ''|*[!0-9]*) echo "not a number: $n" >&2; exit 2 ;; esac
done
builds=("$1" "$3") resources=("$2" "$4")
for i in 0 1; do
  [ -x "${builds[$i]}/bin/velbrin-lua" ] || { echo "no ${builds[$i]}/bin/velbrin-lua" >&2; exit 2; }
  [ -f "${resources[$i]}/Editor.luajit" ] || { echo "no ${resources[$i]}/Editor.luajit" >&2; exit 2; }
done

one() {  # side -> seconds of its Editor.Load, or "-"
  local out
  out=$(LD_LIBRARY_PATH="${builds[$1]}/lib" taskset -c "$core" "${builds[$1]}/bin/velbrin-lua" \
          --resources "${resources[$1]}" "$here/document-load.lua" "$nodes" 1 2>/dev/null) || { echo -; return; }
  echo "$out" | sed -n 's/^Editor.Load: best \([0-9.]*\) s.*/\1/p' | grep . || echo -
}

a="" b=""
for ((r = 0; r < rounds; r++)); do
  if ((r % 2 == 0)); then ta=$(one 0); tb=$(one 1); else tb=$(one 1); ta=$(one 0); fi
  a="$a $ta" b="$b $tb"
  echo "round $((r + 1)): A $ta s, B $tb s"
done
read -r am amin amax an <<<"$(summary $a)"
read -r bm bmin bmax bn <<<"$(summary $b)"
read -r rm rmin rmax rn <<<"$(summary $(round_ratios "$a" "$b"))"
echo "A: median $am s ($amin-$amax, $an runs)"
echo "B: median $bm s ($bmin-$bmax, $bn runs)"
echo "A/B: median $rm ($rmin-$rmax, $rn rounds)"
