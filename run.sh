#!/usr/bin/env bash
# Installs what is missing, builds the optimised system and runs its main job.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
exec scripts/main-job.sh build "$@"
