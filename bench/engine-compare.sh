#!/usr/bin/env bash
# Renders the standard benchmark patch (bench/StandardPatch.h) offline with
# our engine, with the plain C++ floor, with Csound, with Pure Data and with
# Faust, and prints nanoseconds per voice-sample for each voice count and
# block size, with the ratios of our engine to the others.
#
# The patch: N voices of a band-limited sawtooth at 55 Hz raised by v quarter
# tones (voice v), each through a resonant low-pass (2000 Hz, resonance 0.5,
# that is a Q of 2) and an ADSR envelope (0.01 s, 0.1 s, 0.5, 0.2 s) whose gate
# is held for the whole render, mixed to mono and scaled by 1/N; 48 kHz.
#
# Usage: bench/engine-compare.sh [--seconds S] [--voices "1 8 32 128"]
#          [--blocks "64 512"] [--repeats R] [--build DIR] [--no-build]
#          [--only "floor csound pd faust ours"]
#
# Each figure is the fastest of R runs (1 by default): on a shared machine the
# fastest run is the one least disturbed by other work. With R > 1 a second
# table gives each figure's spread: the slowest run over the fastest.
#
# Installs the Debian packages csound, puredata and faust when they are missing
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
only="floor csound pd faust ours"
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
    -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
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
  if wants faust && ! command -v faust >/dev/null; then missing+=(faust); fi
  if wants faust && ! command -v g++ >/dev/null; then missing+=(g++); fi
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

declare -A floor_ns csound_ns pd_ns faust_ns ours_ns
declare -A floor_spread csound_spread pd_spread faust_spread ours_spread

# Runs the velbrin-bench family `name` (StandardPatchFloor or
# StandardPatchEngine) over the whole span and fills the array named by the
# second argument with the fastest repetition's ns per voice-sample, the
# third with the slowest over the fastest.
bench_family() {  # name array spread-array
  local name="$1"
  local -n into="$2" spread_of="$3"
  VELBRIN_BENCH_SECONDS="$seconds" "$build/bin/velbrin-bench" \
    --benchmark_filter="^$name/" --benchmark_repetitions="$repeats" \
    --benchmark_format=json >"$work/$name.json" 2>/dev/null
  # Pairs the name of each run with its ns_per_voice_sample counter and keeps
  # the fastest and the slowest repetition.
  while read -r n b ns worst; do
    into["$n/$b"]="$(awk -v x="$ns" 'BEGIN { printf "%.2f", x }')"
    spread_of["$n/$b"]="$(awk -v x="$ns" -v y="$worst" 'BEGIN { printf "%.2f", y / x }')"
  done < <(awk -v s="$seconds" -v family="$name" '
    $0 ~ "\"name\": \"" family "/" {
      split($0, q, "\""); split(q[4], p, "[/:]")
      n = p[3]; b = p[5]; secs = p[7]
    }
    /"run_type":/ { iteration = ($0 ~ /"iteration"/) }
    /"ns_per_voice_sample":/ {
      v = $2 + 0
      if (iteration && secs == s && (!((n, b) in best) || v < best[n, b])) best[n, b] = v
      if (iteration && secs == s && (!((n, b) in worst) || v > worst[n, b])) worst[n, b] = v
    }
    END { for (k in best) { split(k, p, SUBSEP); print p[1], p[2], best[k], worst[k] } }' "$work/$name.json")
}

if wants floor; then
  echo "Timing the C++ floor..."
  bench_family StandardPatchFloor floor_ns floor_spread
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

# --- Faust -----------------------------------------------------------------------
# The same chain in Faust: per voice a band-limited sawtooth (os.sawtooth)
# through tf2 with our low-pass coefficients, times en.adsr, all voices summed
# and scaled by 1/N. Each voice reads its own pitch and gate sliders, so Faust
# cannot share one envelope between voices. The generated class is compiled
# with our build's optimisation flags into a small driver (written here) that
# times compute() in the same block loop as the others.
write_faust() {  # n file
  local n="$1" file="$2" v list=""
  local coeffs
  coeffs=$(awk -v r="$rate" 'BEGIN {
    pi = 3.141592653589793; damp = 0.5; a = pi * 2000 / r
    c = cos(a) / sin(a); d = c * c; k = 1 / (damp * c + 1 + d)
    printf "%.9g, %.9g, %.9g, %.9g, %.9g", k, 2 * k, k, 2 * (1 - d) * k, (1 - damp * c + d) * k }')
  for ((v = 0; v < n; v++)); do list="$list${list:+, }$(pitch "$v")"; done
  {
    echo 'import("stdfaust.lib");'
    echo "pitches = ($list);"
    echo "voice(v) = os.sawtooth(hslider(\"pitch%v\", ba.take(v + 1, pitches), 0, 24000, 0.000001))"
    echo "  : fi.tf2($coeffs)"
    echo "  : *(en.adsr(0.01, 0.1, 0.5, 0.2, hslider(\"gate%v\", 1, 0, 1, 1)));"
    echo "process = par(v, $n, voice(v)) :> *(1.0 / $n);"
  } >"$file"
}

# The driver around the generated class: it sets the sample rate, renders
# one block untimed, then times `blocks` blocks and prints the seconds; a
# silent or non-finite render fails.
write_faust_driver() {  # file
  cat >"$1" <<'EOF'
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>
#ifndef FAUSTFLOAT
#define FAUSTFLOAT float
#endif
struct Meta {
  virtual ~Meta() {}
  void declare(const char*, const char*) {}
};
struct Soundfile;
struct UI {
  virtual ~UI() {}
  void openTabBox(const char*) {}
  void openHorizontalBox(const char*) {}
  void openVerticalBox(const char*) {}
  void closeBox() {}
  void addButton(const char*, FAUSTFLOAT*) {}
  void addCheckButton(const char*, FAUSTFLOAT*) {}
  void addVerticalSlider(const char*, FAUSTFLOAT*, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT) {}
  void addHorizontalSlider(const char*, FAUSTFLOAT*, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT) {}
  void addNumEntry(const char*, FAUSTFLOAT*, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT) {}
  void addHorizontalBargraph(const char*, FAUSTFLOAT*, FAUSTFLOAT, FAUSTFLOAT) {}
  void addVerticalBargraph(const char*, FAUSTFLOAT*, FAUSTFLOAT, FAUSTFLOAT) {}
  void addSoundfile(const char*, const char*, Soundfile**) {}
  void declare(FAUSTFLOAT*, const char*, const char*) {}
};
struct dsp {
  virtual ~dsp() {}
};

<<includeIntrinsic>>
<<includeclass>>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int rate = std::atoi(argv[1]), block = std::atoi(argv[2]);
  const long blocks = std::atol(argv[3]);
  mydsp voices;
  voices.init(rate);
  std::vector<FAUSTFLOAT> out(size_t(block), 0);
  FAUSTFLOAT* outs[1] = {out.data()};
  voices.compute(block, nullptr, outs);
  double sum = 0;
  auto start = std::chrono::steady_clock::now();
  for (long b = 0; b < blocks; b++) {
    voices.compute(block, nullptr, outs);
    sum += double(out[0]) * out[0];
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("render-seconds: %.6f\n", seconds);
  return std::isfinite(sum) && sum > 0 ? 0 : 1;
}
EOF
}

# Builds the Faust program for n voices (once per n) and prints its path.
build_faust() {  # n
  local n="$1" program="$work/faust-$1"
  if [ ! -x "$program" ]; then
    write_faust "$n" "$work/voices-$n.dsp"
    [ -f "$work/driver.cpp" ] || write_faust_driver "$work/driver.cpp"
    faust -a "$work/driver.cpp" -o "$work/voices-$n.cpp" "$work/voices-$n.dsp" >"$work/faust.log" 2>&1 ||
      { echo "Faust failed:" >&2; cat "$work/faust.log" >&2; return 1; }
    g++ -std=c++17 -O2 -ffp-contract=off -o "$program" "$work/voices-$n.cpp" >"$work/faust.log" 2>&1 ||
      { echo "Compiling the Faust program failed:" >&2; cat "$work/faust.log" >&2; return 1; }
  fi
  echo "$program"
}

time_faust() {  # n block -> seconds spent rendering
  local n="$1" block="$2" program
  program=$(build_faust "$n") || return 1
  "$program" "$rate" "$block" "$((seconds * rate / block))" >"$work/faust-run.log" 2>&1 ||
    { echo "The Faust program failed:" >&2; cat "$work/faust-run.log" >&2; return 1; }
  # The blocks cover seconds * rate samples within one block: scale to them.
  awk -v s="$seconds" -v r="$rate" -v b="$block" '/render-seconds:/ {
    blocks = int(s * r / b); printf "%.6f", $2 * s * r / (blocks * b) }' "$work/faust-run.log"
}

# --- Our engine ------------------------------------------------------------------
# The same patch of our registered node types, played by the host engine
# block by block (bench/StandardPatchEngineBench.cpp).
if wants ours; then
  echo "Timing our engine..."
  bench_family StandardPatchEngine ours_ns ours_spread
fi

# --- Runs --------------------------------------------------------------------------
# The fastest and the slowest of the repeats of one timing function, as
# "fastest slowest"; fails when every run failed.
fastest() {  # function n block
  local best="" worst="" t i
  for ((i = 0; i < repeats; i++)); do
    if t=$("$1" "$2" "$3"); then
      best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }')
      worst=$(awk -v a="$worst" -v b="$t" 'BEGIN { print (a == "" || b + 0 > a + 0) ? b : a }')
    fi
  done
  [ -n "$best" ] && echo "$best $worst"
}

# Times one peer at every voice count and block size into its arrays of
# fastest ns per voice-sample and spread (slowest over fastest).
time_peer() {  # label function fastest-array spread-array
  local label="$1" fn="$2" n b t
  local -n fast="$3" spread="$4"
  for n in $voices; do
    for b in $blocks; do
      echo "$label: $n voices, blocks of $b..."
      if t=$(fastest "$fn" "$n" "$b"); then
        fast["$n/$b"]=$(per_voice_sample "${t% *}" "$n")
        spread["$n/$b"]=$(awk -v a="${t% *}" -v b="${t#* }" 'BEGIN { printf "%.2f", b / a }')
      fi
    done
  done
}
if wants csound; then time_peer Csound time_csound csound_ns csound_spread; fi
if wants pd; then time_peer "Pure Data" time_pd pd_ns pd_spread; fi
if wants faust; then time_peer Faust time_faust faust_ns faust_spread; fi

ratio() { if [ -n "$1" ] && [ -n "$2" ]; then awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; else echo "-"; fi; }

echo
echo "Standard patch, $seconds s at $rate Hz: ns per voice-sample, the fastest of $repeats (lower is faster)"
row="%7s %6s %9s %9s %9s %9s %9s %10s %11s %9s %10s\n"
printf "$row" voices block ours floor csound puredata faust ours/floor ours/csound ours/pd ours/faust
for n in $voices; do
  for b in $blocks; do
    k="$n/$b"
    printf "$row" "$n" "$b" \
      "${ours_ns[$k]:--}" "${floor_ns[$k]:--}" "${csound_ns[$k]:--}" "${pd_ns[$k]:--}" "${faust_ns[$k]:--}" \
      "$(ratio "${ours_ns[$k]:-}" "${floor_ns[$k]:-}")" \
      "$(ratio "${ours_ns[$k]:-}" "${csound_ns[$k]:-}")" \
      "$(ratio "${ours_ns[$k]:-}" "${pd_ns[$k]:-}")" \
      "$(ratio "${ours_ns[$k]:-}" "${faust_ns[$k]:-}")"
  done
done
if [ "$repeats" -gt 1 ]; then
  echo
  echo "Spread of the $repeats runs: the slowest over the fastest"
  row="%7s %6s %9s %9s %9s %9s %9s\n"
  printf "$row" voices block ours floor csound puredata faust
  for n in $voices; do
    for b in $blocks; do
      k="$n/$b"
      printf "$row" "$n" "$b" "${ours_spread[$k]:--}" "${floor_spread[$k]:--}" "${csound_spread[$k]:--}" \
        "${pd_spread[$k]:--}" "${faust_spread[$k]:--}"
    done
  done
fi
