#!/usr/bin/env bash
# The long form of the script-surface fuzzer: runs velbrin-fuzz over
# consecutive seeds until the asked number of calls is made (default one
# million), each seed a run of its own, and stops at the first fault, which
# the fuzzer reports with the entry point and the arguments of the call.
#
#   scripts/fuzz.sh [build-dir] [total-calls] [calls-per-seed] [first-seed]
#
# The self-check runner RunTests is left out (it runs for minutes and each of
# its checks is a test case of its own), also through the editor driver. The
# resources are the build's editor fixture folder, so editors are walked too.
# Run it on the sanitizer build (build-asan) to have memory faults named too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
total=${2:-1000000}
per=${3:-250000}
seed=${4:-1}
made=0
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
