#!/usr/bin/env bash
# Renders the standard benchmark patch (bench/StandardPatch.h) offline with
# our engine, with the floor (the fastest plain loop for the same
# arithmetic), with Csound, with Pure Data and with Faust (twice: with its own
# sawtooth, and with the table reader the others use), and prints, for each
# voice count and block size, nanoseconds per voice-sample and the ratios of
# our engine to each of the others.
#
# The patch: N voices of a band-limited sawtooth at 55 Hz raised by v quarter
# tones (voice v), each through a resonant low-pass (2000 Hz, resonance 0.5,
# that is a Q of 2) and an ADSR envelope (0.01 s, 0.1 s, 0.5, 0.2 s) whose gate
# is held for the whole render, mixed to mono and scaled by 1/N; 48 kHz.
#
# Usage: bench/engine-compare.sh [--repeats R] [--seconds S]
#          [--voices "1 8 32 128"] [--blocks "64 512"] [--core C]
#          [--only "ours floor csound pd faust-saw faust-table"]
#          [--build DIR] [--no-build]
#
# Every system runs once in every round, one cell (voice count and block
# size) after another, in an order that rotates from round to round, so the
# load of the moment falls on all of them alike. Each round gives one ratio
# per cell and system (ours over it); the tables give the median of the R
# rounds' ratios (5 by default) with their range, and the median time per
# voice-sample. --core C runs every timed process on core C (taskset); for
# figures worth quoting, pick a core nothing else uses. --only "faust" means
# both Faust forms.
#
# A run renders S seconds of sound (60 by default), or more where S would
# take under half a second to render: a stall of the machine would then
# weigh too much on the time. A run whose timed span falls short is run
# again, longer, and that system keeps the longer length in that cell for
# the rounds that follow; the report says what lengths and spans were used.
#
# Before timing, every system's output is checked: ours and the floor check
# their own (the floor's must equal ours bit for bit, and both must sound the
# lowest voice's pitch); each other system renders two seconds of every cell
# into a file that velbrin-pitch-check holds to the same pitch check. A system
# that fails a check is left out of that cell, saying why.
#
# Installs the Debian packages csound, puredata and faust when they are missing
# (apt-get, through sudo when not root). Not run by ./test.sh: a run of the
# default span takes about a minute per round.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
seconds=60
voices="1 8 32 128"
blocks="64 512"
build="$root/build"
do_build=1
only="ours floor csound pd faust-saw faust-table"
repeats=5
core=""
rate=48000
check_seconds=2
min_span=0.5  # seconds: the shortest timed span a figure comes from

while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --voices) voices="$2"; shift 2 ;;
    --blocks) blocks="$2"; shift 2 ;;
    --repeats) repeats="$2"; shift 2 ;;
    --core) core="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --no-build) do_build=0; shift ;;
    --only) only="$2"; shift 2 ;;
    -h|--help) sed -n '2,42p' "$0"; exit 0 ;;
    *) echo "engine-compare.sh: unknown argument '$1' (try --help)" >&2; exit 2 ;;
  esac
done
case "$seconds" in ''|*[!0-9]*|0) echo "engine-compare.sh: --seconds takes a positive whole number" >&2; exit 2 ;; esac
for n in $voices $blocks $repeats; do
  case "$n" in ''|*[!0-9]*|0) echo "engine-compare.sh: voice counts, block sizes and repeats are positive whole numbers" >&2; exit 2 ;; esac
done
case "$core" in ''|[0-9]|[0-9][0-9]|[0-9][0-9][0-9]) ;; *) echo "engine-compare.sh: --core takes a core number" >&2; exit 2 ;; esac
only=" $only "
only="${only// faust / faust-saw faust-table }"
systems=()
for s in ours floor csound pd faust-saw faust-table; do
  case "$only" in *" $s "*) systems+=("$s") ;; esac
done
for s in $only; do
  case " ${systems[*]} " in *" $s "*) ;; *) echo "engine-compare.sh: no system '$s' (ours floor csound pd faust faust-saw faust-table)" >&2; exit 2 ;; esac
done
[ ${#systems[@]} -gt 0 ] || { echo "engine-compare.sh: --only names no system" >&2; exit 2; }
wants() { case " ${systems[*]} " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }
pin=()
if [ -n "$core" ]; then pin=(taskset -c "$core"); fi

# --- Packages --------------------------------------------------------------
install_missing() {
  local missing=()
  if wants csound && ! command -v csound >/dev/null; then missing+=(csound); fi
  if wants pd && ! command -v pd >/dev/null; then missing+=(puredata); fi
  if { wants faust-saw || wants faust-table; } && ! command -v faust >/dev/null; then missing+=(faust); fi
  if { wants faust-saw || wants faust-table; } && ! command -v g++ >/dev/null; then missing+=(g++); fi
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

# ns per voice-sample from a duration in seconds of `samples` samples per voice.
per_voice_sample() { awk -v t="$1" -v n="$2" -v s="$3" 'BEGIN { printf "%.4f", t * 1e9 / (n * s) }'; }
# The pitch of voice v, the same formula as StandardPatch::Pitch.
pitch() { awk -v v="$1" 'BEGIN { printf "%.6f", 55 * 2 ^ (v / 24) }'; }
# The low-pass coefficients our "Filter" node makes (BiQuad::SetLowPass).
lowpass() {  # -> k, 2k, k, a1, a2
  awk -v r="$rate" 'BEGIN {
    pi = 3.141592653589793; damp = 0.5; a = pi * 2000 / r
    c = cos(a) / sin(a); d = c * c; k = 1 / (damp * c + 1 + d)
    printf "%.9g %.9g %.9g %.9g %.9g", k, 2 * k, k, 2 * (1 - d) * k, (1 - damp * c + d) * k }'
}

# --- Our engine and the floor (velbrin-bench) ------------------------------------
if [ "$do_build" = 1 ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j4 --target velbrin-bench velbrin-pitch-check >/dev/null
fi
for program in velbrin-bench velbrin-pitch-check; do
  [ -x "$build/bin/$program" ] || { echo "engine-compare.sh: no $build/bin/$program (build first)" >&2; exit 2; }
done

# One run of the velbrin-bench family `name` (StandardPatchEngine or
# StandardPatchFloor) at one cell, `length` seconds of sound -> ns per
# voice-sample. The run checks its own output and fails saying why.
time_bench() {  # name n block length
  local name="$1" n="$2" block="$3" length="$4" out="$work/$1-$2-$3.json"
  VELBRIN_BENCH_SECONDS="$length" "${pin[@]}" "$build/bin/velbrin-bench" \
    --benchmark_filter="^$name/voices:$n/block:$block/seconds:$length/" \
    --benchmark_format=json >"$out" 2>"$work/bench.log" || true
  local ns
  ns=$(awk -F': ' '/"ns_per_voice_sample":/ { v = $2 + 0 } END { if (v != "") print v }' "$out")
  if [ -z "$ns" ]; then
    echo "$name, $n voices, blocks of $block failed: $(grep -h '"error_message"' "$out" | head -1 | cut -d'"' -f4)$(tail -3 "$work/bench.log")" >&2
    return 1
  fi
  echo "$ns"
}
time_ours() { time_bench StandardPatchEngine "$@"; }
time_floor() { time_bench StandardPatchFloor "$@"; }

# Holds a peer's rendered file to the pitch check; prints what it found.
check_file() {  # system n block file [--raw]
  local system="$1" n="$2" block="$3" file="$4"
  shift 4
  local said
  if said=$("$build/bin/velbrin-pitch-check" --from 1 --seconds 1 "$@" "$file" 2>&1); then
    echo "  $system, $n voices, blocks of $block: $said"
    return 0
  fi
  echo "  $system, $n voices, blocks of $block: left out, its output fails the pitch check: $said" >&2
  return 1
}

# --- Csound --------------------------------------------------------------------
# One instrument instance per voice, summed into a global signal that a last
# instrument scales and sends out. Timed runs write no sound (-n), so only
# rendering is timed; the check run writes a float WAV file. biquad gets the
# same coefficients as our low-pass; vco2 is Csound's band-limited sawtooth
# (tables of its own).
write_csd() {  # n block length file output-options
  local n="$1" block="$2" length="$3" file="$4" options="$5" k b1 b2 a1 a2
  read -r k b1 b2 a1 a2 <<<"$(lowpass)"
  {
    cat <<EOF
<CsoundSynthesizer>
<CsOptions>
$options -d -m0
</CsOptions>
<CsInstruments>
sr = $rate
ksmps = $block
nchnls = 1
0dbfs = 1
gamix init 0
instr 1
  asaw vco2 1, p4
  afil biquad asaw, $k, $b1, $b2, 1, $a1, $a2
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
    local v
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

time_csound() {  # n block length -> ns per voice-sample
  local n="$1" block="$2" length="$3" t
  write_csd "$n" "$block" "$length" "$work/voices.csd" "-n"
  "${pin[@]}" csound "$work/voices.csd" >"$work/csound.log" 2>&1 || { cat "$work/csound.log" >&2; return 1; }
  t=$(awk '/render-seconds:/ { print $2 }' "$work/csound.log" | tail -1)
  if [ -z "$t" ]; then echo "Csound printed no time:" >&2; cat "$work/csound.log" >&2; return 1; fi
  per_voice_sample "$t" "$n" "$((length * rate))"
}

check_csound() {  # n block
  local n="$1" block="$2"
  write_csd "$n" "$block" "$check_seconds" "$work/check.csd" "-o $work/csound-check.wav -W -f"
  csound "$work/check.csd" >"$work/csound.log" 2>&1 || { echo "  Csound failed:" >&2; cat "$work/csound.log" >&2; return 1; }
  check_file csound "$n" "$block" "$work/csound-check.wav"
}

# --- Pure Data -----------------------------------------------------------------
# Pure Data runs at the same rate as the others (-r), so its logical time
# covers the same number of samples. The voices live in a subpatch whose
# block~ sets the block size. Each voice is a tabosc4~ on a band-limited
# sawtooth table for its octave (filled with sinesum, harmonics below
# Nyquist), a biquad~ with our low-pass coefficients and a vline~ envelope
# rising to 1 in 10 ms and falling to 0.5 over 100 ms; all voices sum into one
# *~ that scales by 1/N. The main patch turns DSP on, starts a realtime timer,
# lets a delay of the render length pass in logical time (batch mode runs it
# as fast as it can), prints the elapsed real time and quits. The check run
# also records the mix into a table from the first block and writes it to a
# WAV file before quitting.
write_pd() {  # n block length file [check-wav]
  local n="$1" block="$2" length="$3" file="$4" check="${5:-}"
  local k b1 b2 a1 a2 coeffs
  read -r k b1 b2 a1 a2 <<<"$(lowpass)"
  coeffs=$(awk -v a1="$a1" -v a2="$a2" -v k="$k" 'BEGIN { printf "%.9g %.9g %.9g %.9g %.9g", -a1, -a2, k, 2 * k, k }')
  {
    echo "#N canvas 0 0 600 400 12;"
    # Objects 0-6 of the main canvas.
    echo "#X obj 10 10 loadbang;"                                    # 0
    echo "#X obj 10 40 t b b b;"                                     # 1
    echo "#X obj 10 70 delay $((length * 1000));"                    # 2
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
    echo "#X obj 10 200 t b b b;"                                    # 14
    echo "#N canvas 0 0 600 400 voices 0;"
    echo "#X obj 10 10 block~ $block;"                                 # sub 0
    echo "#X obj 10 40 loadbang;"                                      # sub 1
    echo "#X obj 10 70 *~ $(awk -v n="$n" 'BEGIN { printf "%.9g", 1 / n }');"  # sub 2
    local v base freq oct
    for ((v = 0; v < n; v++)); do
      freq=$(pitch "$v")
      oct=$(awk -v f="$freq" 'BEGIN { o = int(log(f / 55) / log(2)); if (o > 5) o = 5; print o }')
      echo "#X msg 10 100 $freq;"                                      # base
      echo "#X obj 10 130 tabosc4~ saw$oct;"                           # base+1
      echo "#X obj 10 160 biquad~ $coeffs;"                            # base+2
      echo "#X msg 100 100 1 10 \\, 0.5 100 10;"                       # base+3
      echo "#X obj 100 130 vline~;"                                    # base+4
      echo "#X obj 10 190 *~;"                                         # base+5
    done
    if [ -n "$check" ]; then
      echo "#X obj 200 250 tabwrite~ heard;"                           # sub 3 + 6n
    fi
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
    if [ -n "$check" ]; then
      echo "#X connect 2 0 $((3 + 6 * n)) 0;"
      echo "#X connect 1 0 $((3 + 6 * n)) 0;"
    fi
    echo "#X restore 10 240 pd voices;"                              # 15
    if [ -n "$check" ]; then
      echo "#X obj 300 250 table heard $((length * rate));"          # 16
      echo "#X obj 300 280 soundfiler;"                              # 17
      echo "#X msg 300 220 write -wave -bytes 4 -rate $rate $check heard;"       # 18
    fi
    # loadbang -> trigger: fill the tables, then DSP on and start the timer,
    # then the delay; when it fires: write the check file, stop the timer,
    # print, quit.
    echo "#X connect 0 0 1 0;"
    echo "#X connect 1 2 13 0;"
    echo "#X connect 1 1 5 0;"
    echo "#X connect 1 1 3 0;"
    echo "#X connect 1 0 2 0;"
    echo "#X connect 2 0 14 0;"
    if [ -n "$check" ]; then
      echo "#X connect 14 2 18 0;"
      echo "#X connect 18 0 17 0;"
    fi
    echo "#X connect 14 1 3 1;"
    echo "#X connect 3 0 4 0;"
    echo "#X connect 14 0 6 0;"
  } >"$file"
}

run_pd() {  # file -> render milliseconds
  "${pin[@]}" pd -batch -r "$rate" -nogui -nosound -nomidi -noprefs -stderr -open "$1" >"$work/pd.log" 2>&1 || true
  local ms
  ms=$(awk '/render-ms:/ { print $2 }' "$work/pd.log" | tail -1)
  if [ -z "$ms" ] || grep -q -i "error\|couldn't create\|bad" "$work/pd.log"; then
    echo "Pure Data failed:" >&2; cat "$work/pd.log" >&2; return 1
  fi
  echo "$ms"
}

time_pd() {  # n block length -> ns per voice-sample
  local n="$1" block="$2" length="$3" ms
  write_pd "$n" "$block" "$length" "$work/voices.pd"
  ms=$(run_pd "$work/voices.pd") || return 1
  per_voice_sample "$(awk -v m="$ms" 'BEGIN { print m / 1000 }')" "$n" "$((length * rate))"
}

check_pd() {  # n block
  local n="$1" block="$2"
  rm -f "$work/pd-check.wav"
  write_pd "$n" "$block" "$check_seconds" "$work/check.pd" "$work/pd-check.wav"
  run_pd "$work/check.pd" >/dev/null || return 1
  check_file pd "$n" "$block" "$work/pd-check.wav"
}

# --- Faust -----------------------------------------------------------------------
# The same chain in Faust, in two forms. faust-saw: per voice Faust's own
# band-limited sawtooth (os.sawtooth, a cheaper oscillator than a table
# reader). faust-table: per voice the table reader ours and the floor run: a
# phase stepping through one period, two band-limited sawtooth tables (the
# richest whose top harmonic stays below Nyquist and the next, each half as
# rich) read with linear interpolation and crossfaded as the pitch nears
# that limit. Then tf2 with our low-pass coefficients, times en.adsr, all
# voices summed and scaled by 1/N. Each voice reads its own pitch and gate
# sliders, so Faust cannot share one envelope between voices. The generated
# class is compiled with our build's optimisation flags into a small driver
# (written here) that times compute() in the same block loop as the others.
write_faust() {  # form n file
  local form="$1" n="$2" file="$3" v list="" k b1 b2 a1 a2
  read -r k b1 b2 a1 a2 <<<"$(lowpass)"
  for ((v = 0; v < n; v++)); do list="$list${list:+, }$(pitch "$v")"; done
  {
    echo 'import("stdfaust.lib");'
    echo "pitches = ($list);"
    echo "pitch(v) = hslider(\"pitch%v\", ba.take(v + 1, pitches), 0, 24000, 0.000001);"
    if [ "$form" = saw ]; then
      echo "osc(v) = os.sawtooth(pitch(v));"
    else
      # Table t keeps the harmonics below 256 >> t, with a guard point.
      local used
      used=$(for ((v = 0; v < n; v++)); do
        awk -v f="$(pitch "$v")" -v r="$rate" 'BEGIN {
          t = 0; while (t < 8 && f * (256 / 2 ^ t) >= r / 2) t++
          print t; if (t < 8) print t + 1 }'
      done | sort -nu)
      local t
      for t in $used; do
        printf 'saw%d = waveform{' "$t"
        awk -v h=$((256 >> t)) 'BEGIN {
          pi = 3.141592653589793
          for (i = 0; i <= 512; i++) {
            x = 2 * pi * (i % 512) / 512; s = 0
            for (k = 1; k <= h; k++) s += sin(k * x) / k
            printf "%s%.8g", (i ? "," : ""), -2 / pi * s
          } }'
        echo '};'
      done
      echo 'read(table, pos) = a + (pos - float(i)) * (b - a) with {'
      echo '  i = int(pos); a = table, i : rdtable; b = table, i + 1 : rdtable; };'
      echo 'wrap(x) = x - (x >= 1.0);'
      echo 'phase(v) = (+(pitch(v) / ma.SR) : wrap) ~ _;'
      for ((v = 0; v < n; v++)); do
        awk -v f="$(pitch "$v")" -v r="$rate" -v v="$v" 'BEGIN {
          t = 0; while (t < 8 && f * (256 / 2 ^ t) >= r / 2) t++
          next_t = t < 8 ? t + 1 : t; top = f * (256 / 2 ^ t)
          x = 2 * top / (r / 2) - 1; if (x < 0) x = 0; if (x > 1) x = 1
          printf "osc(%d) = lo + (hi - lo) * %.8g with { pos = phase(%d) * 512.0; lo = read(saw%d, pos); hi = read(saw%d, pos); };\n", v, x, v, t, next_t }'
      done
    fi
    echo "voice(v) = osc(v) : fi.tf2($k, $b1, $b2, $a1, $a2)"
    echo "  : *(en.adsr(0.01, 0.1, 0.5, 0.2, hslider(\"gate%v\", 1, 0, 1, 1)));"
    echo "process = par(v, $n, voice(v)) :> *(1.0 / $n);"
  } >"$file"
}

# The driver around the generated class: it sets the sample rate, renders
# one block untimed, then times `blocks` blocks and prints the seconds; a
# silent or non-finite render fails. With a fourth argument it writes every
# rendered sample there (32-bit floats) instead of timing.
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
  if (argc != 4 && argc != 5) return 2;
  const int rate = std::atoi(argv[1]), block = std::atoi(argv[2]);
  const long blocks = std::atol(argv[3]);
  mydsp voices;
  voices.init(rate);
  std::vector<FAUSTFLOAT> out(size_t(block), 0);
  FAUSTFLOAT* outs[1] = {out.data()};
  if (argc == 5) {
    FILE* file = std::fopen(argv[4], "wb");
    if (!file) return 1;
    for (long b = 0; b < blocks; b++) {
      voices.compute(block, nullptr, outs);
      std::fwrite(out.data(), sizeof(FAUSTFLOAT), size_t(block), file);
    }
    return std::fclose(file) == 0 ? 0 : 1;
  }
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

# Builds the Faust program of one form for n voices (once) and prints its path.
build_faust() {  # form n
  local form="$1" n="$2" program="$work/faust-$1-$2"
  if [ ! -x "$program" ]; then
    write_faust "$form" "$n" "$work/voices-$form-$n.dsp"
    [ -f "$work/driver.cpp" ] || write_faust_driver "$work/driver.cpp"
    faust -a "$work/driver.cpp" -o "$work/voices-$form-$n.cpp" "$work/voices-$form-$n.dsp" >"$work/faust.log" 2>&1 ||
      { echo "Faust failed:" >&2; cat "$work/faust.log" >&2; return 1; }
    g++ -std=c++17 -O2 -ffp-contract=off -o "$program" "$work/voices-$form-$n.cpp" >"$work/faust.log" 2>&1 ||
      { echo "Compiling the Faust program failed:" >&2; cat "$work/faust.log" >&2; return 1; }
  fi
  echo "$program"
}

time_faust() {  # form n block length -> ns per voice-sample
  local form="$1" n="$2" block="$3" length="$4" program blocks t
  program=$(build_faust "$form" "$n") || return 1
  blocks=$((length * rate / block))
  "${pin[@]}" "$program" "$rate" "$block" "$blocks" >"$work/faust-run.log" 2>&1 ||
    { echo "The Faust program failed:" >&2; cat "$work/faust-run.log" >&2; return 1; }
  t=$(awk '/render-seconds:/ { print $2 }' "$work/faust-run.log")
  per_voice_sample "$t" "$n" "$((blocks * block))"
}
time_faust-saw() { time_faust saw "$@"; }
time_faust-table() { time_faust table "$@"; }

check_faust() {  # form n block
  local form="$1" n="$2" block="$3" program
  program=$(build_faust "$form" "$n") || return 1
  "$program" "$rate" "$block" "$(((check_seconds * rate + block - 1) / block))" "$work/faust-check.f32" ||
    { echo "  The Faust program failed" >&2; return 1; }
  check_file "faust-$form" "$n" "$block" "$work/faust-check.f32" --raw
}
check_faust-saw() { check_faust saw "$@"; }
check_faust-table() { check_faust table "$@"; }

# --- The run -----------------------------------------------------------------------
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
echo "Standard patch, at least $seconds s at $rate Hz per run, rendered in at least $min_span s; $repeats rounds; $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Processor: ${cpu:-unknown}; ${core:+core $core; }load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
# Each program's version output is read whole: a reader that stops at the
# first line closes the pipe early, and Csound 6.18 then spins for ever on
# the broken pipe.
version_of() {  # pattern command... -> the first line matching the pattern
  "${@:2}" >"$work/version.txt" 2>&1 || true
  grep -m1 -i -e "$1" "$work/version.txt" || true
}
for s in "${systems[@]}"; do
  case "$s" in
    csound) echo "Csound: $(version_of version csound --version)" ;;
    pd) echo "Pure Data: $(version_of . pd -version)" ;;
    faust-saw) echo "Faust: $(version_of . faust --version)" ;;
  esac
done

# Every peer's output is checked once per cell before the rounds; a peer
# that fails stays out of that cell.
declare -A excluded
peers=()
for s in "${systems[@]}"; do case "$s" in ours|floor) ;; *) peers+=("$s") ;; esac; done
if [ ${#peers[@]} -gt 0 ]; then
  echo
  echo "Checking each system's output for the voices' pitches (two seconds of every cell)..."
  for s in "${peers[@]}"; do
    for n in $voices; do
      for b in $blocks; do
        if ! "check_$s" "$n" "$b"; then excluded["$s/$n/$b"]=1; fi
      done
    done
  done
fi

# One timed run of system s at a cell -> ns per voice-sample in $ns. A run
# whose timed span is shorter than min_span is run again with the length
# scaled to pass it by a fifth; the system keeps that length in that cell.
declare -A length_of  # system/n/b -> seconds of sound per run
shortest="" longest_length=0
timed_run() {  # system n block
  local s="$1" n="$2" b="$3" length="${length_of[$1/$2/$3]:-$seconds}" span tries
  for ((tries = 0; tries < 5; tries++)); do
    ns=$("time_$s" "$n" "$b" "$length") || return 1
    span=$(awk -v t="$ns" -v n="$n" -v l="$length" -v r="$rate" 'BEGIN { printf "%.4f", t * n * l * r / 1e9 }')
    if awk -v x="$span" -v m="$min_span" 'BEGIN { exit !(x >= m) }'; then break; fi
    length=$(awk -v l="$length" -v x="$span" -v m="$min_span" 'BEGIN {
      if (x < 1e-3) x = 1e-3; y = l * m * 1.2 / x; print (y == int(y) ? y : int(y) + 1) }')
  done
  length_of["$s/$n/$b"]=$length
  if [ -z "$shortest" ] || awk -v x="$span" -v m="$shortest" 'BEGIN { exit !(x < m) }'; then shortest=$span; fi
  if [ "$length" -gt "$longest_length" ]; then longest_length=$length; fi
}

# The rounds: one run of every system per cell, the order rotated each round.
declare -A ns_of  # system/n/b -> space-separated ns per voice-sample, one per round ("-" for a failed run)
count=${#systems[@]}
echo
for ((r = 0; r < repeats; r++)); do
  echo "Round $((r + 1)) of $repeats (load average $(cut -d' ' -f1 /proc/loadavg))..."
  cell=0
  for n in $voices; do
    for b in $blocks; do
      for ((i = 0; i < count; i++)); do
        s="${systems[$(((i + r + cell) % count))]}"
        if [ -n "${excluded[$s/$n/$b]:-}" ]; then continue; fi
        if timed_run "$s" "$n" "$b"; then
          ns_of["$s/$n/$b"]="${ns_of[$s/$n/$b]:-} $ns"
        else
          ns_of["$s/$n/$b"]="${ns_of[$s/$n/$b]:-} -"
        fi
      done
      cell=$((cell + 1))
    done
  done
done

source "$here/rounds.sh"

echo
echo "ns per voice-sample, the median of the rounds (lower is faster):"
line=$(printf "%7s %6s" voices block)
for s in "${systems[@]}"; do line="$line $(printf "%11s" "$s")"; done
echo "$line"
for n in $voices; do
  for b in $blocks; do
    line=$(printf "%7s %6s" "$n" "$b")
    for s in "${systems[@]}"; do
      read -r m _ _ c <<<"$(summary ${ns_of[$s/$n/$b]:-})"
      line="$line $(printf "%11s" "$([ "$c" -gt 0 ] && awk -v m="$m" 'BEGIN { printf "%.2f", m }' || echo -)")"
    done
    echo "$line"
  done
done

if wants ours && [ "$count" -gt 1 ]; then
  echo
  echo "ours / other: the median of the per-round ratios, with their range (below 1: ours is faster):"
  line=$(printf "%7s %6s" voices block)
  for s in "${systems[@]}"; do [ "$s" = ours ] || line="$line $(printf "%20s" "ours/$s")"; done
  echo "$line"
  for n in $voices; do
    for b in $blocks; do
      line=$(printf "%7s %6s" "$n" "$b")
      for s in "${systems[@]}"; do
        [ "$s" = ours ] && continue
        read -r m lo hi c <<<"$(summary $(round_ratios "${ns_of[ours/$n/$b]:-}" "${ns_of[$s/$n/$b]:-}"))"
        if [ "$c" -gt 0 ]; then
          cellText=$(awk -v m="$m" -v lo="$lo" -v hi="$hi" 'BEGIN { printf "%.2f (%.2f-%.2f)", m, lo, hi }')
          [ "$c" -lt "$repeats" ] && cellText="$cellText[$c]"
        else
          cellText="-"
        fi
        line="$line $(printf "%20s" "$cellText")"
      done
      echo "$line"
    done
  done
  echo "(a [k] after a cell: only k rounds had both runs)"
fi
echo
if [ -n "$shortest" ]; then
  echo "Seconds of sound per run: $seconds to $longest_length; the shortest timed span: $shortest s"
fi
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
