#!/usr/bin/env bash
# Runs the measurements too long for ctest (ctest lists them as disabled)
# in the optimised build, each bounded by a timeout: the pitch shifter's
# level after two minutes of shifting.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j4 --target test_dsp
cd build
timeout 600 bin/test_dsp --gtest_also_run_disabled_tests --gtest_filter='PitchShifter.DISABLED_*'
