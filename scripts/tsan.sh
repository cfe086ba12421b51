#!/usr/bin/env bash
# Builds the foundation's tests with ThreadSanitizer in a separate tree and
# runs the ones that share data between threads (the lock-free ring, the
# derived-data map and the deaths it listens to, a sub-patch node whose
# ports change while another thread plays it, an expression node given
# formulas and cables while another thread renders it, MIDI output streams written
# and played on several threads into a listener read on another, a scene
# drawn by a thread marked as rendering while another edits and commits it,
# text measured by two threads at once, an editor getting MIDI from a
# render thread, events from another and ticks from its update thread, and
# the editor view drawing frames on its drawing thread while events arrive
# and the editor's update thread ticks), and the component's torture test in
# its short form (eight instances rendering under MIDI and property storms).
#
#   scripts/tsan.sh
#   scripts/tsan.sh --help        this text
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^set -/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;; esac
if [ $# -gt 0 ]; then
  echo "tsan.sh: no arguments are taken, not '$1'" >&2
  echo "usage: scripts/tsan.sh" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELBRIN_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build build-tsan -j4 --target test_util test_audio test_midi test_sg test_platform test_modular test_cocoa velbrin-selftest velbrin-torture
export TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/scripts/tsan-suppressions.txt"
build-tsan/bin/test_util --gtest_filter='LightPipe*:DerivedDataMap*'
build-tsan/bin/test_audio --gtest_filter='PatchNodeTest.PortsChangeWhileThePatchPlays:ExprNodeTest.EditsWhileAnotherThreadRenders'
build-tsan/bin/test_midi --gtest_filter='MidiThreads*'
build-tsan/bin/test_sg --gtest_filter='SgThreads.*:SgState.EachSideReadsItsOwnCopyUntilCommit:SgTriMesh.ConcurrentReadsGetTheirOwnRanges'
build-tsan/bin/test_platform --gtest_filter='TextLayout.TwoThreadsMeasureAtOnce'
build-tsan/bin/test_modular --gtest_filter='EditorThreads.*:EditorTicks.DestructionWaitsForATickInProgress'
build-tsan/bin/test_cocoa --gtest_filter='EditorViewThreads.*'
build-tsan/bin/velbrin-selftest --temp-dir testLightPipe
build-tsan/bin/velbrin-selftest --temp-dir testDerivedDataMap
build-tsan/bin/velbrin-torture --quick --seed 1
