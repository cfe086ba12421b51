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
#                   [--workers W] [--dir DIR] [--bundle DIR] [--corpus DIR]
#       the libFuzzer targets only (tests/fuzz): component-state (the
#       component's saved state, through the kit and the LV2 adapter),
#       patch-file (velbrin-host's load path over the product's editor
#       scripts, a paste of the input, then rendered blocks) and
#       unit-state (the hosted-unit state format), built with clang under
#       AddressSanitizer and UndefinedBehaviorSanitizer in DIR (default
#       build-fuzz), each run for N inputs (default 1000000) from its corpus
#       in tests/fuzz/corpus, but for at most S seconds (default 3600).
#         --target NAME  only this target (repeatable)
#         --jobs J       targets run at once (default 1)
#         --workers W    libFuzzer processes per target, sharing its corpus
#                        and splitting its inputs (default 1)
#         --bundle DIR   the component's bundle (its resources hold the
#                        editor scripts); default the build's test bundle,
#                        for patch-file the build's own bundle
#         --corpus DIR   more seed inputs for the targets (for example
#                        documents of the scripts in --bundle)
#       Prints per target the inputs run, executions per second, edges
#       covered, the peak memory and the failing inputs (crashes, broken
#       rules, timeouts, memory limits), which are kept in DIR/findings with
#       the inputs that ran slowly (copy each failing input into
#       tests/fuzz/corpus/<target> with its fix, so ctest replays it).
#       Patch files of the test script set: --target patch-file --bundle
#       build-fuzz/tests/lv2/velbrin.lv2 --corpus
#       tests/fuzz/corpus/patch-file-test-scripts. Installs clang and its
#       fuzzing runtime with apt-get when missing. Exits 0 when no input
#       failed.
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
  local runs=1000000 seconds=3600 jobs=1 workers=1 dir=$root/build-fuzz bundle="" extra=""
  local targets=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --runs) runs=$2; shift 2 ;;
      --seconds) seconds=$2; shift 2 ;;
      --target) targets+=("$2"); shift 2 ;;
      --jobs) jobs=$2; shift 2 ;;
      --workers) workers=$2; shift 2 ;;
      --dir) dir=$2; shift 2 ;;
      --bundle) bundle=$2; shift 2 ;;
      --corpus) extra=$2; shift 2 ;;
      -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
      *) echo "fuzz.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
  done
  case "$runs$seconds$jobs$workers" in
    *[!0-9]*|"") echo "fuzz.sh: --runs, --seconds, --jobs and --workers take numbers" >&2; exit 2 ;;
  esac
  [ "$jobs" -ge 1 ] || jobs=1
  [ "$workers" -ge 1 ] || workers=1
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
  cmake --build "$dir" -j"$(($(nproc) < 4 ? $(nproc) : 4))" --target "${targets[@]/#/fuzz-}"

  [ -z "$bundle" ] || export VELBRIN_FUZZ_BUNDLE=$(cd "$bundle" && pwd)
  mkdir -p "$dir/findings"
  # Findings of earlier runs stay in the folder; this run reports its own.
  local stamp=$dir/findings/.run-start
  touch "$stamp"
  # One target: `workers` libFuzzer processes sharing its work corpus (each
  # takes up the others' finds), the asked inputs split between them.
  run_one() {
    local t=$1 work=$dir/corpus/$1${bundle:+-bundle} seeds=() w pids=()
    mkdir -p "$work"
    rm -f "$dir"/fuzz-"$t"-*.log
    seeds=("$root/tests/fuzz/corpus/$t")
    [ -z "$extra" ] || seeds+=("$extra")
    for ((w = 1; w <= workers; w++)); do
      # No leak check per input: objects the editor scripts hold live in
      # LuaJIT's own heap, which the leak checker does not scan, until the
      # garbage collector frees them (ctest's replays check leaks at exit).
      # A small quarantine kept in memory: recycling a large one starved a
      # loaded machine's workers past the timeout of an input.
      ASAN_OPTIONS=allocator_may_return_null=0:quarantine_size_mb=32:allocator_release_to_os_interval_ms=-1 \
        "$dir/bin/fuzz-$t" "$work" "${seeds[@]}" -runs=$(((runs + workers - 1) / workers)) \
        -max_total_time="$seconds" -seed="$w" -detect_leaks=0 -max_len=65536 -timeout=120 \
        -rss_limit_mb=4096 -close_fd_mask=1 -print_final_stats=1 \
        -artifact_prefix="$dir/findings/$t-" >"$dir/fuzz-$t-$w.log" 2>&1 &
      pids+=($!)
    done
    for p in "${pids[@]}"; do wait "$p" || true; done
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
    local executed=0 speed=0 edges=0 peak=0 found logs=("$dir"/fuzz-"$t"-*.log) log n
    for log in "${logs[@]}"; do
      n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
      if [ -z "$n" ]; then
        echo "$t: a worker ended without its figures ($log):"
        tail -40 "$log"
        status=1
        continue
      fi
      executed=$((executed + n))
      speed=$((speed + $(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)))
      n=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
      [ "${n:-0}" -le "$peak" ] || peak=$n
      n=$(grep -a -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
      [ "${n:-0}" -le "$edges" ] || edges=$n
    done
    found=$(find "$dir/findings" -type f -name "$t-*" ! -name "$t-slow-unit-*" -newer "$stamp" |
              wc -l)
    echo "$t: $executed inputs, $speed per second ($workers workers), $edges edges," \
         "peak $peak MB per worker, $found failing inputs"
    if [ "$executed" -lt "$runs" ]; then
      echo "$t: stopped before $runs inputs (a failing input, or the time bound of $seconds s)"
    fi
    if [ "$found" -ne 0 ]; then
      { grep -a -h -A30 'ERROR\|fuzz check failed\|deadly signal' "${logs[@]}" || true; } | head -60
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
