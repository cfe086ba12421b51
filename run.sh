#!/usr/bin/env bash
# Installs what is missing, builds the optimised system and runs its main job:
# the example patch resources/chord.velbrin played through the plug-in
# component into velbrin-demo.wav, its editor drawn into velbrin-demo.png, both
# in the directory run.sh was started from. Arguments go to velbrin-host
# (e.g. --seconds 5).
set -euo pipefail
here=$(pwd)
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
cd "$here"
exec "$root/scripts/main-job.sh" "$root/build" "$@"
