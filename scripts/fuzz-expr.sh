#!/usr/bin/env bash
# Runs the formula fuzz driver of the sanitizer build (build-asan, as
# ./test.sh makes it) on N generated inputs (default 1,000,000), split over
# JOBS processes with their own seeds (default 2). The inputs include
# numerals of every form the grammar accepts, with mantissas and exponents
# of 1 to 2,000 digits, each checked against a correctly rounded
# conversion. Any crash, sanitizer report, slow input, misread numeral or
# unsound error text fails the run.
#
#   scripts/fuzz-expr.sh [N] [JOBS]
#   scripts/fuzz-expr.sh --help        this text
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/fuzz-arguments.sh
fuzz_arguments "$0" 2 "$@"
count=${1:-1000000}
jobs=${2:-2}
fuzz_check_count "$count" N
fuzz_check_count "$jobs" JOBS
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELBRIN_SANITIZE=ON >/dev/null
cmake --build build-asan -j4 --target velbrin-expr-fuzz
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1
log=$(mktemp -d /tmp/velbrin-fuzz-XXXXXX)
start=$(date +%s)
pids=()
for ((j = 0; j < jobs; j++)); do
  share=$((count / jobs + (j < count % jobs ? 1 : 0)))
  build-asan/bin/velbrin-expr-fuzz --count "$share" --seed $((j + 1)) >"$log/$j.out" 2>&1 &
  pids+=($!)
done
status=0
for ((j = 0; j < jobs; j++)); do
  if ! wait "${pids[$j]}"; then status=1; fi
  tail -n 1 "$log/$j.out"
  grep -A2 '^FAIL' "$log/$j.out" | head -n 30 || true
done
echo "$count inputs in $(($(date +%s) - start)) s over $jobs processes: $([ $status = 0 ] && echo passed || echo FAILED; true)"
if [ $status != 0 ]; then echo "logs kept in $log"; else rm -r "$log"; fi
exit $status
