#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# when any is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libluajit-5.1-dev libboost-dev libstk-dev
  libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri libglu1-mesa-dev libglfw3-dev
  libfreetype-dev libfontconfig-dev fonts-urw-base35 libpng-dev libcairo2-dev libsndfile1-dev
  libasound2-dev
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool libx11-dev graphviz
  lv2-dev liblilv-dev lilv-utils sordi jalv jackd1
  mda-lv2
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
