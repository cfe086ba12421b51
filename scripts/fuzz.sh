#!/usr/bin/env bash
# The long form of the fuzzers, in three ways of calling:
#
#   scripts/fuzz.sh
#       the script-surface fuzzer (a million calls), then the libFuzzer
#       targets (a million inputs each), as below with their defaults.
#
#   scripts/fuzz.sh [build-dir] [total-calls] [calls-per-seed] [first-seed]
#       the script-surface fuzzer only: velbrin-fuzz over consecutive seeds
#       until the asked number of calls is made (default one million), each
#       seed a run of its own, stopping at the first fault, which the fuzzer
#       reports with the entry point and the arguments of the call. The
#       self-check runner RunTests is left out (it runs for minutes and each
#       of its checks is a test case of its own), also through the editor
#       driver. The resources are the build's editor fixture folder, so
#       editors are walked too. Run it on the sanitizer build (build-asan) to
#       have memory faults named too.
#
#   scripts/fuzz.sh --runs N [--seconds S] [--target NAME]... [--jobs J]
#                   [--dir DIR] [--bundle DIR] [--corpus DIR]
#       the libFuzzer targets only (tests/fuzz): component-state (the
#       component's saved state, through the kit and the LV2 adapter),
#       patch-file (velbrin-host's load path, then rendered blocks) and
#       unit-state (the hosted-unit state format), built with clang under
#       AddressSanitizer and UndefinedBehaviorSanitizer in DIR (default
#       build-fuzz), each run for N inputs (default 1000000) from its corpus
#       in tests/fuzz/corpus, but for at most S seconds (default 3600).
#         --target NAME  only this target (repeatable)
#         --jobs J       targets run at once (default 1)
#         --bundle DIR   the component's bundle (its resources hold the
#                        editor scripts); default the build's test bundle
#         --corpus DIR   more seed inputs, in DIR/<target> (for example
#                        documents of the scripts in --bundle)
#       Prints per target the inputs run, executions per second, edges
#       covered, the peak memory and the failing inputs, which are kept in
#       DIR/findings (copy each into tests/fuzz/corpus/<target> with its
#       fix, so ctest replays it). Installs clang and its fuzzing runtime
#       with apt-get when missing. Exits 0 when no input failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

script_surface() {
  local build=${1:-$root/build} total=${2:-1000000} per=${3:-250000} seed=${4:-1}
  local made=0 n line calls
  export VELBRIN_RESOURCES=${VELBRIN_RESOURCES:-$build/editor-fixture}
  while ((made < total)); do
    n=$((total - made < per ? total - made : per))
    line=$("$build/bin/velbrin-fuzz" --seed "$seed" --calls "$n" --skip RunTests \
        --skip NativeEditor.RunTests 2>&1 | tail -n 3) || {
      echo "$line"
      echo "fuzz.sh: fault with seed $seed after $made calls of earlier seeds"
      exit 1
    }
    echo "$line"
    calls=$(sed -n 's/.*velbrin-fuzz: \([0-9]*\) calls.*/\1/p' <<<"$line")
    made=$((made + ${calls:-n}))
    seed=$((seed + 1))
  done
  echo "fuzz.sh: $made calls without a fault"
}

all_targets=(component-state patch-file unit-state)

libfuzzer_targets() {
  local runs=1000000 seconds=3600 jobs=1 dir=$root/build-fuzz bundle="" extra=""
  local targets=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --runs) runs=$2; shift 2 ;;
      --seconds) seconds=$2; shift 2 ;;
      --target) targets+=("$2"); shift 2 ;;
      --jobs) jobs=$2; shift 2 ;;
      --dir) dir=$2; shift 2 ;;
      --bundle) bundle=$2; shift 2 ;;
      --corpus) extra=$2; shift 2 ;;
      -h|--help) sed -n '2,42p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
      *) echo "fuzz.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
  done
  case "$runs$seconds$jobs" in
    *[!0-9]*|"") echo "fuzz.sh: --runs, --seconds and --jobs take numbers" >&2; exit 2 ;;
  esac
  [ "$jobs" -ge 1 ] || jobs=1
  [ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
  for t in "${targets[@]}"; do
    case " ${all_targets[*]} " in
      *" $t "*) ;;
      *) echo "fuzz.sh: no target '$t' (${all_targets[*]})" >&2; exit 2 ;;
    esac
  done

  if ! command -v clang++ >/dev/null ||
     ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get install -y --no-install-recommends clang libclang-rt-14-dev
  fi

  echo "building the fuzz targets in $dir"
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVELBRIN_SANITIZE=ON -DVELBRIN_LIBFUZZER=ON -DVELBRIN_BENCH=OFF \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target "${targets[@]/#/fuzz-}"

  [ -z "$bundle" ] || export VELBRIN_FUZZ_BUNDLE=$(cd "$bundle" && pwd)
  mkdir -p "$dir/findings"
  run_one() {
    local t=$1 work=$dir/corpus/$1 seeds=() log=$dir/fuzz-$1.log
    mkdir -p "$work"
    seeds=("$root/tests/fuzz/corpus/$t")
    [ -z "$extra" ] || [ ! -d "$extra/$t" ] || seeds+=("$extra/$t")
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
      "$dir/bin/fuzz-$t" "$work" "${seeds[@]}" -runs="$runs" -max_total_time="$seconds" \
      -max_len=65536 -timeout=20 -rss_limit_mb=4096 -close_fd_mask=1 -print_final_stats=1 \
      -artifact_prefix="$dir/findings/$t-" >"$log" 2>&1
  }
  local pids=() t status=0 i=0
  for t in "${targets[@]}"; do
    run_one "$t" & pids+=($!)
    i=$((i + 1))
    if [ $((i % jobs)) -eq 0 ]; then
      for p in "${pids[@]}"; do wait "$p" || true; done
      pids=()
    fi
  done
  for p in "${pids[@]}"; do wait "$p" || true; done

  for t in "${targets[@]}"; do
    local log=$dir/fuzz-$t.log executed speed edges peak found
    executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    peak=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
    edges=$(grep -a -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    found=$(find "$dir/findings" -type f -name "$t-*" | wc -l)
    echo "$t: ${executed:-0} inputs, ${speed:-?} per second, ${edges:-?} edges," \
         "peak ${peak:-?} MB, $found failing inputs"
    if [ -n "$executed" ] && [ "$executed" -lt "$runs" ] && [ "$found" -eq 0 ]; then
      echo "$t: stopped by the time bound ($seconds s) before $runs inputs"
    fi
    if [ "$found" -ne 0 ] || ! grep -aq '^stat::number_of_executed_units' "$log"; then
      tail -40 "$log"
      status=1
    fi
  done
  return $status
}

if [ $# -eq 0 ]; then
  script_surface
  libfuzzer_targets
elif [ "${1#--}" != "$1" ] || [ "$1" = "-h" ]; then
  libfuzzer_targets "$@"
else
  script_surface "$@"
fi
