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
# and two more of a FLAC file of a minute of the same tone (44.1 kHz 16-bit
# stereo, made with sox), --seconds 55:
#   flac      --input - fed by cat
#   flac-live --input - fed at four times the sound's rate, in 512-byte pieces
# and prints, as medians over the rounds with their range: the CPU time
# (user + system) of the render fed 512-byte pieces over that of the one
# fed by cat; the wall time through a pipe over that of the file; the cut
# renders' wall seconds and peak memory; and the CPU time of the FLAC render
# fed at four times its rate over that of the one fed by cat (what the
# looks at what arrived cost while the writer trickles).
#
#   bench/pipe-input.sh [--rounds N] [--core C] [--minutes M] [--build DIR]
#
# BUILD is the plain optimised build (default build/). Needs /usr/bin/time
# (Debian's package time) for the peak memory, and sox.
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
command -v sox >/dev/null || { echo "no sox: scripts/deps.sh installs it" >&2; exit 2; }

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
flac="$work/minute.flac"
"$render" --quiet --rate 44100 --format pcm16 --seconds 60 "$work/tone.lua" "$work/minute.wav" >/dev/null
sox "$work/minute.wav" "$flac"
rm "$work/minute.wav"
# Sends the FLAC file at four times its sound's rate, in 512-byte pieces.
paced() {
  local size piece=512 i gap
  size=$(stat -c %s "$flac")
  gap=$(awk -v p=$piece -v s="$size" 'BEGIN { printf "%.6f", p / (s / 15) }')
  for ((i = 0; i * piece < size; i++)); do
    dd if="$flac" bs=$piece skip=$i count=1 status=none || return 0
    sleep "$gap"
  done
}
export -f paced
export flac

# One render: "wall cpu kilobytes" of velbrin-render, or "- - -".
one() {  # way
  local feed args=(--quiet --input - "$work/none.lua" /dev/null)
  case "$1" in
    file) feed="" args=(--quiet --input "$wav" "$work/none.lua" /dev/null) ;;
    pipe) feed="cat" ;;
    pieces) feed="dd bs=512 status=none if=" ;;
    cut) feed="cat" args=(--seconds 5 "${args[@]}") ;;
    cut-512) feed="dd bs=512 status=none if=" args=(--seconds 5 "${args[@]}") ;;
    flac) feed="cat" args=(--seconds 55 "${args[@]}") ;;
    flac-live) feed="paced" args=(--seconds 55 "${args[@]}") ;;
  esac
  local sound=$wav
  [ "${1#flac}" != "$1" ] && sound=$flac
  local timed=(/usr/bin/time -f "%e %U %S %M" -o "$work/time" "$render" "${args[@]}")
  if [ -z "$feed" ]; then
    taskset -c "$core" "${timed[@]}" >/dev/null 2>&1 || { echo "- - -"; return; }
  elif [ "${feed%if=}" != "$feed" ]; then
    taskset -c "$core" bash -c '$1"$2" | "${@:3}"' _ "$feed" "$sound" "${timed[@]}" >/dev/null 2>&1 || { echo "- - -"; return; }
  elif [ "$feed" = paced ]; then
    taskset -c "$core" bash -c 'paced | "$@"' _ "${timed[@]}" >/dev/null 2>&1 || { echo "- - -"; return; }
  else
    taskset -c "$core" bash -c '$1 "$2" | "${@:3}"' _ "$feed" "$sound" "${timed[@]}" >/dev/null 2>&1 || { echo "- - -"; return; }
  fi
  awk '{ printf "%s %.3f %s\n", $1, $2 + $3, $4 }' "$work/time"
}

ways=(file pipe pieces cut cut-512 flac flac-live)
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
read -r m lo hi n <<<"$(summary $(round_ratios "${cpu[flac-live]}" "${cpu[flac]}"))"
read -r c clo chi cn <<<"$(summary ${cpu[flac-live]})"
echo "CPU, FLAC --seconds 55 at four times its rate / by cat: median $m ($lo-$hi, $n rounds); at four times: median $c s ($clo-$chi)"
for way in cut cut-512; do
  read -r m lo hi n <<<"$(summary ${wall[$way]})"
  read -r mm mlo mhi mn <<<"$(summary ${memory[$way]})"
  printf -- '--seconds 5 (%s): median %s s (%s-%s), peak memory median %.0f KB (%.0f-%.0f)\n' \
    "$way" "$m" "$lo" "$hi" "$mm" "$mlo" "$mhi"
done
