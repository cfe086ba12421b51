#!/bin/bash
# A sound arriving through a pipe against the same sound as a file, as
# velbrin-render reads its --input. Each round renders a WAV file (MINUTES
# of 48 kHz 24-bit stereo, made once with the render itself) with an empty
# script five ways, in an order that rotates from round to round, every
# process on one processor:
#   file    --input FILE
#   pipe    --input - fed by cat
#   pieces  --input - fed by a writer that sends 512-byte pieces (dd bs=512)
#   cut     --seconds 5 --input - fed by cat
#   cut-512 --seconds 5 --input - fed by 512-byte pieces
# and prints, as medians over the rounds with their range: the CPU time
# (user + system) of the render fed 512-byte pieces over that of the one
# fed by cat; the wall time through a pipe over that of the file; and the
# cut renders' wall seconds and peak memory.
#
#   bench/pipe-input.sh [--rounds N] [--core C] [--minutes M] [--build DIR]
#
# BUILD is the plain optimised build (default build/). Needs /usr/bin/time
# (Debian's package time) for the peak memory.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/rounds.sh"

rounds=5 core=0 minutes=60 build="$here/../build"
usage() { sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=${2:?}; shift 2 ;;
    --core) core=${2:?}; shift 2 ;;
    --minutes) minutes=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
done
for n in "$rounds" "$core" "$minutes"; do
  case "$n" in ''|*[!0-9]*) echo "not a number: $n" >&2; exit 2 ;; esac
done
render="$build/bin/velbrin-render"
[ -x "$render" ] || { echo "no $render: build it first (cmake --build build)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "no /usr/bin/time: install Debian's package time" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/velbrin-pipe-input-XXXXXX")
trap 'rm -rf "$work"' EXIT
: >"$work/none.lua"
# The sound: a tone the render itself writes.
cat >"$work/tone.lua" <<'EOF'
local patch = NewAudioPatch()
local osc = patch:NewNode("Osc")
osc:GetInput("pitch"):SetFallback(440)
osc:GetInput("amplitude"):SetFallback(0.5)
for channel = 0, 1 do
  patch:NewOutput("Output " .. channel, channel):GetInput("out"):Connect(osc:GetOutput("out"))
end
engine:SetPatch(patch)
EOF
wav="$work/sound.wav"
"$render" --quiet --rate 48000 --format pcm24 --seconds $((minutes * 60)) "$work/tone.lua" "$wav" >/dev/null

# One render: "wall cpu kilobytes" of velbrin-render, or "- - -".
one() {  # way
  local feed args=(--quiet --input - "$work/none.lua" /dev/null)
  case "$1" in
    file) feed="" args=(--quiet --input "$wav" "$work/none.lua" /dev/null) ;;
    pipe) feed="cat" ;;
    pieces) feed="dd bs=512 status=none if=" ;;
    cut) feed="cat" args=(--seconds 5 "${args[@]}") ;;
    cut-512) feed="dd bs=512 status=none if=" args=(--seconds 5 "${args[@]}") ;;
  esac
  local timed=(/usr/bin/time -f "%e %U %S %M" -o "$work/time" "$render" "${args[@]}")
  if [ -z "$feed" ]; then
    taskset -c "$core" "${timed[@]}" >/dev/null 2>&1 || { echo "- - -"; return; }
  elif [ "${feed%if=}" != "$feed" ]; then
    taskset -c "$core" bash -c '$1"$2" | "${@:3}"' _ "$feed" "$wav" "${timed[@]}" >/dev/null 2>&1 || { echo "- - -"; return; }
  else
    taskset -c "$core" bash -c '$1 "$2" | "${@:3}"' _ "$feed" "$wav" "${timed[@]}" >/dev/null 2>&1 || { echo "- - -"; return; }
  fi
  awk '{ printf "%s %.3f %s\n", $1, $2 + $3, $4 }' "$work/time"
}

ways=(file pipe pieces cut cut-512)
declare -A wall cpu memory
for ((r = 0; r < rounds; r++)); do
  line="round $((r + 1)):"
  for ((i = 0; i < ${#ways[@]}; i++)); do
    way=${ways[$(((i + r) % ${#ways[@]}))]}
    read -r w c m <<<"$(one "$way")"
    wall[$way]="${wall[$way]:-} $w" cpu[$way]="${cpu[$way]:-} $c" memory[$way]="${memory[$way]:-} $m"
    line="$line $way ${w}s/${c}s cpu"
  done
  echo "$line"
done
read -r m lo hi n <<<"$(summary $(round_ratios "${cpu[pieces]}" "${cpu[pipe]}"))"
echo "CPU, 512-byte pieces / cat: median $m ($lo-$hi, $n rounds)"
read -r m lo hi n <<<"$(summary $(round_ratios "${wall[pipe]}" "${wall[file]}"))"
echo "wall, pipe / file: median $m ($lo-$hi, $n rounds)"
for way in cut cut-512; do
  read -r m lo hi n <<<"$(summary ${wall[$way]})"
  read -r mm mlo mhi mn <<<"$(summary ${memory[$way]})"
  printf -- '--seconds 5 (%s): median %s s (%s-%s), peak memory median %.0f KB (%.0f-%.0f)\n' \
    "$way" "$m" "$lo" "$hi" "$mm" "$mlo" "$mhi"
done
