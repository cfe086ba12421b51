#!/usr/bin/env bash
# A host's quit while the editor window replays a transcript, against the
# same quit without one (bench/hosts/ReplayInHostsBench.cpp): jalv's Ctrl+C
# and closing jalv.gtk3's window, each on a JACK server (dummy driver) and a
# virtual X server of the program's own. Arguments go to the program: LABEL=
# BUNDLE pairs (with two, run by run interleaved), --runs, --replay-seconds.
# Without a bundle, this build's product bundle ($BUILD, default build/).
# For a figure, run it on one quiet core: taskset -c N bench/replay-in-hosts.sh ...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
cmake --build "$build" --target velbrin-replay-hosts-bench velbrin_bundle >/dev/null
if [[ " $* " != *=* ]]; then set -- "$@" "this=$build/velbrin.lv2"; fi
exec "$build/bin/velbrin-replay-hosts-bench" "$@"
