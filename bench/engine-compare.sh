#!/usr/bin/env bash
# Renders the standard benchmark patch (bench/StandardPatch.h) offline with
# our engine, with the plain C++ floor, with Csound and with Pure Data, and
# prints nanoseconds per voice-sample for each voice count and block size,
# with the ratios of our engine to the others.
#
# The patch: N voices of a band-limited sawtooth at 55 Hz raised by v quarter
# tones (voice v), each through a resonant low-pass (2000 Hz, resonance 0.5,
# that is a Q of 2) and an ADSR envelope (0.01 s, 0.1 s, 0.5, 0.2 s) whose gate
# is held for the whole render, mixed to mono and scaled by 1/N; 48 kHz.
#
# Usage: bench/engine-compare.sh [--seconds S] [--voices "1 8 32 128"]
#          [--blocks "64 512"] [--repeats R] [--build DIR] [--no-build]
#          [--only "floor csound pd ours"]
#
# Each figure is the fastest of R runs (1 by default): on a shared machine the
# fastest run is the one least disturbed by other work.
#
# Installs the Debian packages csound and puredata when they are missing
# (apt-get, through sudo when not root). Not run by ./test.sh: a full run takes
# a few minutes.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
seconds=60
voices="1 8 32 128"
blocks="64 512"
build="$root/build"
do_build=1
only="floor csound pd ours"
repeats=1
rate=48000

while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --voices) voices="$2"; shift 2 ;;
    --blocks) blocks="$2"; shift 2 ;;
    --repeats) repeats="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --no-build) do_build=0; shift ;;
    --only) only="$2"; shift 2 ;;
    -h|--help) sed -n '2,21p' "$0"; exit 0 ;;
    *) echo "engine-compare.sh: unknown argument '$1' (try --help)" >&2; exit 2 ;;
  esac
done
case "$seconds" in ''|*[!0-9]*) echo "engine-compare.sh: --seconds takes a whole number" >&2; exit 2 ;; esac
for n in $voices $blocks $repeats; do
  case "$n" in ''|*[!0-9]*|0) echo "engine-compare.sh: voice counts, block sizes and repeats are positive whole numbers" >&2; exit 2 ;; esac
done
wants() { case " $only " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

# --- Packages --------------------------------------------------------------
install_missing() {
  local missing=()
  if wants csound && ! command -v csound >/dev/null; then missing+=(csound); fi
  if wants pd && ! command -v pd >/dev/null; then missing+=(puredata); fi
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
install_missing

# The generated patches and logs go to a temporary folder, or to
# $ENGINE_COMPARE_WORK (kept) when that is set.
if [ -n "${ENGINE_COMPARE_WORK:-}" ]; then
  work="$ENGINE_COMPARE_WORK"
  mkdir -p "$work"
else
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi

now() { date +%s.%N; }
# ns per voice-sample from a duration in seconds.
per_voice_sample() { awk -v t="$1" -v n="$2" -v r="$rate" -v s="$seconds" 'BEGIN { printf "%.2f", t * 1e9 / (n * r * s) }'; }
# The pitch of voice v, the same formula as StandardPatch::Pitch.
pitch() { awk -v v="$1" 'BEGIN { printf "%.6f", 55 * 2 ^ (v / 24) }'; }

# --- Our engine and the plain C++ floor (velbrin-bench) ------------------------
if wants floor || wants ours; then
  if [ "$do_build" = 1 ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j4 --target velbrin-bench >/dev/null
  fi
fi

declare -A floor_ns csound_ns pd_ns ours_ns

# Runs the velbrin-bench family `name` (StandardPatchFloor or
# StandardPatchEngine) over the whole span and fills the array named by the
# second argument with the fastest repetition's ns per voice-sample.
bench_family() {  # name array
  local name="$1"
  local -n into="$2"
  VELBRIN_BENCH_SECONDS="$seconds" "$build/bin/velbrin-bench" \
    --benchmark_filter="^$name/" --benchmark_repetitions="$repeats" \
    --benchmark_format=json >"$work/$name.json" 2>/dev/null
  # Pairs the name of each run with its ns_per_voice_sample counter and keeps
  # the fastest repetition.
  while read -r n b ns; do
    into["$n/$b"]="$(awk -v x="$ns" 'BEGIN { printf "%.2f", x }')"
  done < <(awk -v s="$seconds" -v family="$name" '
    $0 ~ "\"name\": \"" family "/" {
      split($0, q, "\""); split(q[4], p, "[/:]")
      n = p[3]; b = p[5]; secs = p[7]
    }
    /"run_type":/ { iteration = ($0 ~ /"iteration"/) }
    /"ns_per_voice_sample":/ {
      v = $2 + 0
      if (iteration && secs == s && (!((n, b) in best) || v < best[n, b])) best[n, b] = v
    }
    END { for (k in best) { split(k, p, SUBSEP); print p[1], p[2], best[k] } }' "$work/$name.json")
}

if wants floor; then
  echo "Timing the C++ floor..."
  bench_family StandardPatchFloor floor_ns
fi

# --- Csound --------------------------------------------------------------------
# One instrument instance per voice, summed into a global signal that a last
# instrument scales and sends out; no sound output (-n), so only rendering is
# timed. biquad gets the same coefficients as our low-pass.
write_csd() {  # n block length file
  local n="$1" block="$2" length="$3" file="$4"
  {
    cat <<EOF
<CsoundSynthesizer>
<CsOptions>
-n -d -m0
</CsOptions>
<CsInstruments>
sr = $rate
ksmps = $block
nchnls = 1
0dbfs = 1
gamix init 0
instr 1
  asaw vco2 1, p4
  idamp = 1 - 0.5
  iC = 1 / tan(\$M_PI * 2000 / sr)
  iD = iC * iC
  inorm = 1 / (idamp * iC + 1 + iD)
  afil biquad asaw, inorm, 2 * inorm, inorm, 1, 2 * (1 - iD) * inorm, (1 - idamp * iC + iD) * inorm
  aenv adsr 0.01, 0.1, 0.5, 0.2
  gamix = gamix + afil * aenv
endin
instr 99
  out gamix * (1 / $n)
  gamix = 0
endin
instr 100
  giStart rtclock
endin
instr 101
  iNow rtclock
  prints "render-seconds: %f\n", iNow - giStart
endin
</CsInstruments>
<CsScore>
EOF
    for ((v = 0; v < n; v++)); do echo "i1 0 $length $(pitch "$v")"; done
    # The clock starts after every voice's start-up (instrument 100 is set up
    # after the voices at time 0) and is read when the span has rendered.
    echo "i99 0 $length"
    echo "i100 0 0.001"
    echo "i101 $length 0.001"
    echo "e"
    echo "</CsScore>"
    echo "</CsoundSynthesizer>"
  } >"$file"
}

time_csound() {  # n block -> seconds spent rendering
  local n="$1" block="$2"
  write_csd "$n" "$block" "$seconds" "$work/voices.csd"
  csound "$work/voices.csd" >"$work/csound.log" 2>&1 || { cat "$work/csound.log" >&2; return 1; }
  local t
  t=$(awk '/render-seconds:/ { print $2 }' "$work/csound.log" | tail -1)
  if [ -z "$t" ]; then echo "Csound printed no time:" >&2; cat "$work/csound.log" >&2; return 1; fi
  echo "$t"
}

# --- Pure Data -----------------------------------------------------------------
# Pure Data runs at the same rate as the others (-r), so its logical time
# covers the same number of samples. The voices live in a subpatch whose
# block~ sets the block size. Each voice is
# a tabosc4~ on a band-limited sawtooth table for its octave (filled with
# sinesum, harmonics below Nyquist), a biquad~ with our low-pass coefficients
# and a vline~ envelope rising to 1 in 10 ms and falling to 0.5 over 100 ms;
# all voices sum into one *~ that scales by 1/N. The main patch turns DSP on,
# starts a realtime timer, lets a delay of the render length pass in logical
# time (batch mode runs it as fast as it can), prints the elapsed real time and
# quits.
write_pd() {  # n block file
  local n="$1" block="$2" file="$3"
  local coeffs
  coeffs=$(awk -v r="$rate" 'BEGIN {
    pi = 3.141592653589793; damp = 0.5; a = pi * 2000 / r
    c = cos(a) / sin(a); d = c * c; k = 1 / (damp * c + 1 + d)
    a1 = 2 * (1 - d) * k; a2 = (1 - damp * c + d) * k
    printf "%.9g %.9g %.9g %.9g %.9g", -a1, -a2, k, 2 * k, k }')
  {
    echo "#N canvas 0 0 600 400 12;"
    # Objects 0-6 of the main canvas.
    echo "#X obj 10 10 loadbang;"                                    # 0
    echo "#X obj 10 40 t b b b;"                                     # 1
    echo "#X obj 10 70 delay $((seconds * 1000));"                   # 2
    echo "#X obj 10 100 realtime;"                                   # 3
    echo "#X obj 10 130 print render-ms;"                            # 4
    echo "#X msg 200 70 \\; pd dsp 1;"                               # 5
    echo "#X msg 10 160 \\; pd quit;"                                # 6
    # Tables 7-12, one per octave from 55 Hz, and the message that fills them.
    local t fill="" octave_top harmonics
    for t in 0 1 2 3 4 5; do
      echo "#X obj 300 $((10 + 20 * t)) table saw$t 2051;"
      octave_top=$(awk -v t="$t" 'BEGIN { print 55 * 2 ^ (t + 1) }')
      harmonics=$(awk -v r="$rate" -v f="$octave_top" 'BEGIN { h = int(r / 2 / f); if (h > 256) h = 256; print h }')
      fill="$fill \\; saw$t sinesum 2048$(awk -v h="$harmonics" 'BEGIN { for (i = 1; i <= h; i++) printf " %.6g", 1 / i }')"
    done
    echo "#X msg 300 140$fill;"                                      # 13
    echo "#X obj 10 200 t b b;"                                      # 14
    echo "#N canvas 0 0 600 400 voices 0;"
    echo "#X obj 10 10 block~ $block;"                                 # sub 0
    echo "#X obj 10 40 loadbang;"                                      # sub 1
    echo "#X obj 10 70 *~ $(awk -v n="$n" 'BEGIN { printf "%.9g", 1 / n }');"  # sub 2
    local v base freq oct
    for ((v = 0; v < n; v++)); do
      freq=$(pitch "$v")
      oct=$(awk -v f="$freq" 'BEGIN { o = int(log(f / 55) / log(2)); if (o > 5) o = 5; print o }')
      base=$((3 + 6 * v))
      echo "#X msg 10 100 $freq;"                                      # base
      echo "#X obj 10 130 tabosc4~ saw$oct;"                           # base+1
      echo "#X obj 10 160 biquad~ $coeffs;"                            # base+2
      echo "#X msg 100 100 1 10 \\, 0.5 100 10;"                       # base+3
      echo "#X obj 100 130 vline~;"                                    # base+4
      echo "#X obj 10 190 *~;"                                         # base+5
    done
    # Connections inside the subpatch.
    for ((v = 0; v < n; v++)); do
      base=$((3 + 6 * v))
      echo "#X connect 1 0 $base 0;"
      echo "#X connect $base 0 $((base + 1)) 0;"
      echo "#X connect $((base + 1)) 0 $((base + 2)) 0;"
      echo "#X connect 1 0 $((base + 3)) 0;"
      echo "#X connect $((base + 3)) 0 $((base + 4)) 0;"
      echo "#X connect $((base + 2)) 0 $((base + 5)) 0;"
      echo "#X connect $((base + 4)) 0 $((base + 5)) 1;"
      echo "#X connect $((base + 5)) 0 2 0;"
    done
    echo "#X restore 10 240 pd voices;"                              # 15
    # loadbang -> trigger: fill the tables, then DSP on and start the timer,
    # then the delay; when it fires: stop the timer, print, quit.
    echo "#X connect 0 0 1 0;"
    echo "#X connect 1 2 13 0;"
    echo "#X connect 1 1 5 0;"
    echo "#X connect 1 1 3 0;"
    echo "#X connect 1 0 2 0;"
    echo "#X connect 2 0 14 0;"
    echo "#X connect 14 1 3 1;"
    echo "#X connect 3 0 4 0;"
    echo "#X connect 14 0 6 0;"
  } >"$file"
}

time_pd() {  # n block -> seconds spent rendering
  local n="$1" block="$2"
  write_pd "$n" "$block" "$work/voices.pd"
  pd -batch -r "$rate" -nogui -nosound -nomidi -noprefs -stderr -open "$work/voices.pd" >"$work/pd.log" 2>&1 || true
  local ms
  ms=$(awk '/render-ms:/ { print $2 }' "$work/pd.log" | tail -1)
  if [ -z "$ms" ] || grep -q -i "error\|couldn't create\|bad" "$work/pd.log"; then
    echo "Pure Data failed:" >&2; cat "$work/pd.log" >&2; return 1
  fi
  awk -v m="$ms" 'BEGIN { printf "%.4f", m / 1000 }'
}

# --- Our engine ------------------------------------------------------------------
# The same patch of our registered node types, played by the host engine
# block by block (bench/StandardPatchEngineBench.cpp).
if wants ours; then
  echo "Timing our engine..."
  bench_family StandardPatchEngine ours_ns
fi

# --- Runs --------------------------------------------------------------------------
# The fastest of the repeats of one timing function; fails when every run failed.
fastest() {  # function n block
  local best="" t i
  for ((i = 0; i < repeats; i++)); do
    if t=$("$1" "$2" "$3"); then
      best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }')
    fi
  done
  [ -n "$best" ] && echo "$best"
}

for n in $voices; do
  for b in $blocks; do
    if wants csound; then
      echo "Csound: $n voices, blocks of $b..."
      if t=$(fastest time_csound "$n" "$b"); then csound_ns["$n/$b"]=$(per_voice_sample "$t" "$n"); fi
    fi
    if wants pd; then
      echo "Pure Data: $n voices, blocks of $b..."
      if t=$(fastest time_pd "$n" "$b"); then pd_ns["$n/$b"]=$(per_voice_sample "$t" "$n"); fi
    fi
  done
done

ratio() { if [ -n "$1" ] && [ -n "$2" ]; then awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; else echo "-"; fi; }

echo
echo "Standard patch, $seconds s at $rate Hz: ns per voice-sample (lower is faster)"
printf "%7s %6s %9s %9s %9s %9s %10s %11s %9s\n" voices block ours floor csound puredata ours/floor ours/csound ours/pd
for n in $voices; do
  for b in $blocks; do
    k="$n/$b"
    printf "%7s %6s %9s %9s %9s %9s %10s %11s %9s\n" "$n" "$b" \
      "${ours_ns[$k]:--}" "${floor_ns[$k]:--}" "${csound_ns[$k]:--}" "${pd_ns[$k]:--}" \
      "$(ratio "${ours_ns[$k]:-}" "${floor_ns[$k]:-}")" \
      "$(ratio "${ours_ns[$k]:-}" "${csound_ns[$k]:-}")" \
      "$(ratio "${ours_ns[$k]:-}" "${pd_ns[$k]:-}")"
  done
done
