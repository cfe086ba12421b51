#!/usr/bin/env bash
# Runs the expression benchmarks (bench/ExprNodeBench.cpp) and prints, per
# formula, voice count and block length, nanoseconds per sample of the node,
# of the plain C++ loop and of LuaJIT, the node's ratios to both, and whether
# the node is within twice the plain loop (the target at 64 frames and up).
#
# Usage: bench/expr-compare.sh [--build DIR] [--min-time SECONDS] [--repeats R]
# Each figure is the fastest of R runs (3 by default): on a shared machine the
# fastest run is the one least disturbed by other work.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="$(dirname "$here")/build"
min_time=0.2
repeats=3
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --min-time) min_time="$2"; shift 2 ;;
    --repeats) repeats="$2"; shift 2 ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) echo "expr-compare.sh: unknown argument '$1' (try --help)" >&2; exit 2 ;;
  esac
done
case "$repeats" in ''|*[!0-9]*|0) echo "expr-compare.sh: --repeats takes a positive whole number" >&2; exit 2 ;; esac

bench="$build/bin/velbrin-bench"
[ -x "$bench" ] || { echo "expr-compare.sh: no $bench (build first)" >&2; exit 2; }
"$bench" --benchmark_filter='^Expr(Node|PlainLoop|LuaJIT)/' --benchmark_min_time="$min_time" \
  --benchmark_repetitions="$repeats" --benchmark_format=csv 2>/dev/null |
  awk -F, '
    # name,iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,...
    $1 ~ /^"Expr/ && $1 !~ /_(mean|median|stddev|cv)"$/ {
      name = $1; gsub(/"/, "", name)
      split(name, part, "/")
      key = part[2] "/" part[3] "/" part[4]
      ns = 1e9 / $7
      if (!((part[1], key) in best) || ns < best[part[1], key]) best[part[1], key] = ns
      if (!(key in seen)) { seen[key] = 1; order[++count] = key }
    }
    END {
      printf "%-34s %9s %9s %9s %9s %9s  %s\n", "formula/voices/block", "node", "C++", "LuaJIT",
             "node/C++", "node/Lua", "within 2x"
      for (i = 1; i <= count; i++) {
        k = order[i]
        n = best["ExprNode", k]; c = best["ExprPlainLoop", k]; l = best["ExprLuaJIT", k]
        split(k, f, "/"); split(f[3], b, ":")
        target = b[2] + 0 >= 64 ? (n <= 2 * c ? "yes" : "no") : "-"
        printf "%-34s %9.3f %9.3f %9.3f %9.2f %9.2f  %s\n", k, n, c, l, n / c, n / l, target
      }
    }'
