#!/usr/bin/env bash
# The long form of the component's torture test, bounded in time:
#
#   scripts/torture.sh [--minutes M] [--seed N] [--build DIR] [--out DIR] [--no-build]
#
#  1. velbrin-torture in process (every round: formats, block sizes, inputs,
#     state round trips in process and through lilv, refused states, eight
#     instances under MIDI and property storms) for five sixths of the time;
#  2. the bundle in jalv on a private JACK server (jackd -d dummy) at periods
#     16 to 4096 and rates 22050 to 192000: a state folder loaded, noise,
#     NaN, infinities and subnormals played in, notes sent, the output
#     recorded and checked;
#  3. the bundle through lv2apply (one frame per run) over files of every
#     input kind at several rates, the output checked.
#
# A part whose tool is missing is skipped with the reason. The build is the
# optimised one (default build/, configured and built here unless
# --no-build). Reports go to the output folder (default torture-out/):
# in-process.txt, hosts.txt and lv2apply.txt (what the component prints is
# dropped: the property storms read its printing properties by the thousand).
# Exits 1 when any part found a fault.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
minutes=60
seed=1
build=$root/build
out=$root/torture-out
compile=1
while (($#)); do
  case $1 in
    --minutes) minutes=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --no-build) compile=0; shift ;;
    -h|--help) sed -n '2,/^set -/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "usage: scripts/torture.sh [--minutes M] [--seed N] [--build DIR] [--out DIR] [--no-build]" >&2
       exit 2 ;;
  esac
done
mkdir -p "$out"
out=$(cd "$out" && pwd)
if ((compile)); then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null &&
    cmake --build "$build" -j4 --target velbrin-torture velbrin_test_bundle || exit 1
fi
torture=$build/bin/velbrin-torture
lv2path=$build/tests/lv2
failed=0
start=$(date +%s)
total=$((minutes * 60))
# The hosts' parts take a sixth of the time (63 jalv runs and 30 lv2apply
# runs need about ten minutes on a busy machine), at least two minutes when
# there is room for them.
hosts=$((total / 6 < 120 ? (total > 240 ? 120 : total / 3) : total / 6))
inprocess=$((total - hosts))

echo "torture.sh: $minutes minutes, seed $seed, in process for $inprocess s" | tee "$out/summary.txt"
"$torture" --seed "$seed" --seconds "$inprocess" --bundle "$lv2path/velbrin.lv2" --lv2-path "$lv2path" \
    --log /dev/null >"$out/in-process.txt" 2>&1
status=$?
cat "$out/in-process.txt"
((status == 0)) || { failed=1; echo "torture.sh: the in-process torture found faults ($status)"; }

left() { echo $((start + total - $(date +%s))); }

# ---- jalv on jackd -d dummy ----
: >"$out/hosts.txt"
if ! command -v jalv >/dev/null; then
  echo "jalv: skipped: 'jalv' is not installed" | tee -a "$out/hosts.txt"
elif ! command -v jackd >/dev/null; then
  echo "jalv: skipped: 'jackd' is not installed" | tee -a "$out/hosts.txt"
else
  runs=0
  for period in 16 32 64 128 256 512 1024 2048 4096; do
    for rate in 22050 44100 48000 88200 96000 176400 192000; do
      # The largest periods at the lowest rates are long cycles: give them
      # time for a few dozen of them.
      seconds=$(( period * 40 / rate + 2 ))
      if (( $(left) < seconds + 15 )); then
        echo "jalv: stopped at period $period, rate $rate: out of time" | tee -a "$out/hosts.txt"
        break 2
      fi
      "$torture" --jalv --period "$period" --rate "$rate" --seconds "$seconds" --seed "$seed" \
          --lv2-path "$lv2path" >>"$out/hosts.txt" 2>&1
      s=$?
      ((s == 0 || s == 77)) || failed=1
      runs=$((runs + 1))
    done
  done
  cat "$out/hosts.txt"
fi

# ---- lv2apply, one frame per run ----
: >"$out/lv2apply.txt"
if ! command -v lv2apply >/dev/null; then
  echo "lv2apply: skipped: 'lv2apply' is not installed" | tee -a "$out/lv2apply.txt"
elif ! command -v python3 >/dev/null; then
  echo "lv2apply: skipped: 'python3' is not installed (it writes and reads the files)" | tee -a "$out/lv2apply.txt"
else
  work=$(mktemp -d)
  for rate in 22050 44100 48000 96000 192000; do
    for kind in noise nan inf subnormal mixed silence; do
      (( $(left) > 10 )) || { echo "lv2apply: stopped: out of time" >>"$out/lv2apply.txt"; break 2; }
      python3 "$root/scripts/torture-wav.py" write "$work/in.wav" "$rate" "$kind" "$seed" &&
        LV2_PATH=$lv2path timeout 600 lv2apply -i "$work/in.wav" -o "$work/out.wav" urn:quillmore:velbrin \
          >"$work/lv2apply.log" 2>&1
      s=$?
      if ((s != 0)); then
        echo "FAULT: lv2apply at $rate Hz with $kind in ended with $s: $(tail -n 3 "$work/lv2apply.log")" >>"$out/lv2apply.txt"
        failed=1
        continue
      fi
      python3 "$root/scripts/torture-wav.py" check "$work/out.wav" "lv2apply at $rate Hz, $kind in" \
          >>"$out/lv2apply.txt" || failed=1
      rm -f "$work/out.wav"
    done
  done
  rm -rf "$work"
  cat "$out/lv2apply.txt"
fi

elapsed=$(( $(date +%s) - start ))
if ((failed)); then
  echo "torture.sh: faults found in $elapsed s (see $out)" | tee -a "$out/summary.txt"
  exit 1
fi
echo "torture.sh: no fault in $elapsed s" | tee -a "$out/summary.txt"
