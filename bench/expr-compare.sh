#!/usr/bin/env bash
# Times the expression node against a plain C++ loop and LuaJIT
# (bench/ExprNodeBench.cpp) and prints, per formula, voice count and block
# length, nanoseconds per sample of each, the node's ratios to both, and
# whether the node is within twice the plain loop (the target at 64 frames
# and up).
#
# Usage: bench/expr-compare.sh [--repeats R] [--min-time SECONDS]
#          [--formulas "0 1 2 3 4 5"] [--voices "1 8"]
#          [--blocks "32 64 128 256 512 1024"] [--core C] [--build DIR]
#
# Formulas: 0 "a*b", 1 "x * 2 + sin(y)", 2 "clamp(a * 0.5 + b * 0.25, -1, 1)",
# 3 "a > 0.5 ? sin(a * 6.2831855) : cos(b)", 4 an 8-term Horner polynomial,
# 5 "smoothstep(0, 1, x) * exp(-x)".
#
# The three run one after another for each cell, in an order that rotates
# from round to round, each for --min-time seconds (0.2 by default), so the
# load of the moment falls on all three alike. Each round gives one ratio per
# cell; the table gives the median of the R rounds' ratios (3 by default)
# with their range, and the median times. --core C runs them on core C
# (taskset). The node's results equal the plain loop's bit for bit (checked
# before each node run).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="$(dirname "$here")/build"
min_time=0.2
repeats=3
formulas="0 1 2 3 4 5"
voices="1 8"
blocks="32 64 128 256 512 1024"
core=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --min-time) min_time="$2"; shift 2 ;;
    --repeats) repeats="$2"; shift 2 ;;
    --formulas) formulas="$2"; shift 2 ;;
    --voices) voices="$2"; shift 2 ;;
    --blocks) blocks="$2"; shift 2 ;;
    --core) core="$2"; shift 2 ;;
    -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
    *) echo "expr-compare.sh: unknown argument '$1' (try --help)" >&2; exit 2 ;;
  esac
done
case "$repeats" in ''|*[!0-9]*|0) echo "expr-compare.sh: --repeats takes a positive whole number" >&2; exit 2 ;; esac
for f in $formulas; do case "$f" in [0-5]) ;; *) echo "expr-compare.sh: formulas are 0 to 5" >&2; exit 2 ;; esac; done
for n in $voices; do case "$n" in 1|8) ;; *) echo "expr-compare.sh: voice counts are 1 and 8" >&2; exit 2 ;; esac; done
for n in $blocks; do case "$n" in 32|64|128|256|512|1024) ;; *) echo "expr-compare.sh: blocks are 32 to 1024, powers of two" >&2; exit 2 ;; esac; done
case "$min_time" in ''|*[!0-9.]*) echo "expr-compare.sh: --min-time takes a number of seconds" >&2; exit 2 ;; esac
case "$core" in ''|[0-9]|[0-9][0-9]|[0-9][0-9][0-9]) ;; *) echo "expr-compare.sh: --core takes a core number" >&2; exit 2 ;; esac
pin=()
if [ -n "$core" ]; then pin=(taskset -c "$core"); fi

bench="$build/bin/velbrin-bench"
[ -x "$bench" ] || { echo "expr-compare.sh: no $bench (build first)" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# One run of a family at one cell -> ns per sample (all voices counted).
time_one() {  # family formula voices block
  local out="$work/run.csv"
  "${pin[@]}" "$bench" --benchmark_filter="^$1/formula:$2/voices:$3/block:$4\$" \
    --benchmark_min_time="$min_time" --benchmark_format=csv >"$out" 2>"$work/run.log" || true
  # name,iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,label,error_occurred,error_message
  awk -F, -v name="\"$1/formula:$2/voices:$3/block:$4\"" '
    $1 == name && $9 != "true" && $7 + 0 > 0 { printf "%.4f\n", 1e9 / $7; found = 1 }
    $1 == name && $9 == "true" { print "failed: " $10 > "/dev/stderr" }
    END { exit found ? 0 : 1 }' "$out"
}

families=(ExprNode ExprPlainLoop ExprLuaJIT)
declare -A ns_of  # family/formula/voices/block -> one figure per round ("-" for a failed run)
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
echo "Expression node, plain C++ loop and LuaJIT; $repeats rounds of --min-time $min_time s; $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Processor: ${cpu:-unknown}; ${core:+core $core; }load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < repeats; r++)); do
  echo "Round $((r + 1)) of $repeats (load average $(cut -d' ' -f1 /proc/loadavg))..." >&2
  cell=0
  for f in $formulas; do
    for v in $voices; do
      for b in $blocks; do
        for ((i = 0; i < 3; i++)); do
          fam="${families[$(((i + r + cell) % 3))]}"
          if t=$(time_one "$fam" "$f" "$v" "$b"); then
            ns_of["$fam/$f/$v/$b"]="${ns_of[$fam/$f/$v/$b]:-} $t"
          else
            ns_of["$fam/$f/$v/$b"]="${ns_of[$fam/$f/$v/$b]:-} -"
          fi
        done
        cell=$((cell + 1))
      done
    done
  done
done

source "$here/rounds.sh"

echo
printf "%-26s %8s %8s %8s %18s %18s  %s\n" "formula/voices/block" "node" "C++" "LuaJIT" "node/C++" "node/LuaJIT" "within 2x"
for f in $formulas; do
  for v in $voices; do
    for b in $blocks; do
      k="$f/$v/$b"
      read -r n _ _ nc <<<"$(summary ${ns_of[ExprNode/$k]:-})"
      read -r c _ _ cc <<<"$(summary ${ns_of[ExprPlainLoop/$k]:-})"
      read -r l _ _ lc <<<"$(summary ${ns_of[ExprLuaJIT/$k]:-})"
      read -r rc rclo rchi rcc <<<"$(summary $(round_ratios "${ns_of[ExprNode/$k]:-}" "${ns_of[ExprPlainLoop/$k]:-}"))"
      read -r rl rllo rlhi rlc <<<"$(summary $(round_ratios "${ns_of[ExprNode/$k]:-}" "${ns_of[ExprLuaJIT/$k]:-}"))"
      target="-"
      if [ "$b" -ge 64 ] && [ "$rcc" -gt 0 ]; then
        target=$(awk -v x="$rc" 'BEGIN { print x <= 2 ? "yes" : "no" }')
      fi
      printf "%-26s %8s %8s %8s %18s %18s  %s\n" "formula:$f/voices:$v/block:$b" \
        "$([ "$nc" -gt 0 ] && printf %.3f "$n" || echo -)" "$([ "$cc" -gt 0 ] && printf %.3f "$c" || echo -)" \
        "$([ "$lc" -gt 0 ] && printf %.3f "$l" || echo -)" \
        "$([ "$rcc" -gt 0 ] && printf "%.2f (%.2f-%.2f)" "$rc" "$rclo" "$rchi" || echo -)" \
        "$([ "$rlc" -gt 0 ] && printf "%.2f (%.2f-%.2f)" "$rl" "$rllo" "$rlhi" || echo -)" "$target"
    done
  done
done
echo
echo "ns per sample: the median of the rounds; ratios: the median of the per-round ratios (range in brackets)."
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
