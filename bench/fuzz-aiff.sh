#!/usr/bin/env bash
# Fuzzes the AIFF reader with libFuzzer under AddressSanitizer for a bounded
# number of inputs, starting from the seed corpus the test writer makes, and
# prints the inputs run, the crashes and the peak memory.
#
#   bench/fuzz-aiff.sh [--runs N] [--max-len BYTES] [--dir DIR]
#
#   --runs N         inputs to run (default 1000000)
#   --max-len BYTES  largest input (default 65536)
#   --dir DIR        work folder for the build, corpus and findings
#                    (default build-fuzz under the source tree)
#
# Any single allocation of 1 MB or more fails the run (-malloc_limit_mb):
# no input of at most 64 KB may make the reader allocate beyond four bytes
# per input byte, and the target itself fails when the reader holds more
# floats than its input has bytes. Needs clang and its fuzzing runtime
# (installed with apt-get when missing). Exits 0 when no input crashed.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)

runs=1000000
max_len=65536
dir=$src/build-fuzz
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --max-len) max_len=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "fuzz-aiff.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
case "$runs$max_len" in *[!0-9]*) echo "fuzz-aiff.sh: --runs and --max-len take numbers" >&2; exit 2 ;; esac

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y --no-install-recommends clang libclang-rt-14-dev
fi

mkdir -p "$dir/corpus" "$dir/seeds" "$dir/findings"
flags=(-std=c++20 -O1 -g -I"$src" -DVELBRIN_GENERATED_RESOURCES_DIR=\""$dir"\" -ffp-contract=off)
reader_sources=("$src/audio/FileReader.cpp")
for f in Error Thread RealTime Array TestRegistry Timer FileIO Resources; do
  reader_sources+=("$src/util/$f.cpp")
done

echo "building the fuzz target in $dir"
clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  "$src/bench/fuzz/ReadAiffFuzz.cpp" "${reader_sources[@]}" -pthread -o "$dir/read-aiff-fuzz"
clang++ -std=c++20 -O1 -I"$src/tests/support" "$src/tests/support/MakeAiff.cpp" \
  "$src/tests/support/AiffWriter.cpp" -o "$dir/make-aiff"
"$dir/make-aiff" --corpus "$dir/seeds"

echo "running $runs inputs (at most $max_len bytes each)"
log=$dir/fuzz.log
set +e
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
  "$dir/read-aiff-fuzz" "$dir/corpus" "$dir/seeds" -runs="$runs" -max_len="$max_len" \
  -malloc_limit_mb=1 -rss_limit_mb=2048 -close_fd_mask=1 -print_final_stats=1 \
  -artifact_prefix="$dir/findings/" >"$log" 2>&1
status=$?
set -e

executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
peak=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
crashes=$(find "$dir/findings" -type f | wc -l)
echo "inputs run: ${executed:-unknown}"
echo "crashes: $crashes (findings in $dir/findings)"
echo "peak memory: ${peak:-unknown} MB"
if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ]; then
  tail -40 "$log"
  exit 1
fi
