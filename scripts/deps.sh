#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# when any is missing, and fetches the LuaJIT source the plug-in is built
# with (Debian's own source package, into .deps/luajit of the tree).
#
#   scripts/deps.sh
#   scripts/deps.sh --help        this text
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^set -/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;; esac
if [ $# -gt 0 ]; then
  echo "deps.sh: no arguments are taken, not '$1'" >&2
  echo "usage: scripts/deps.sh" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  g++ cmake ninja-build pkg-config make dpkg-dev
  libluajit-5.1-dev libboost-dev libstk-dev
  libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri libglu1-mesa-dev libglfw3-dev
  libfreetype-dev libfontconfig-dev fonts-urw-base35 libpng-dev libcairo2-dev libsndfile1-dev
  libasound2-dev
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool libx11-dev graphviz
  lv2-dev liblilv-dev lilv-utils sordi jalv jackd1 libjack-dev jack-tools ardour
  mda-lv2 abgate libgtk-3-0
  libsuil-dev x42-plugins
  sox
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
updated=0
update() {
  if [ $updated -eq 0 ]; then
    "${sudo_cmd[@]}" apt-get update -qq
    updated=1
  fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# ---- LuaJIT's source, for the plug-in's own position-independent copy ----
#
# The plug-in links LuaJIT statically (hosts carry Lua libraries of their
# own), and Debian's libluajit-5.1.a is not position-independent, so the
# build compiles the library from Debian's source package. Its source
# entries are added for the Debian mirror the machine already uses, when
# none is there.
luajit_dir=$root/.deps/luajit
version=$(dpkg-query -W -f='${source:Version}' libluajit-5.1-dev)
if [ "$(cat "$luajit_dir/.version" 2>/dev/null)" != "$version" ]; then
  have_source() { apt-cache showsrc luajit 2>/dev/null | grep -q '^Package: luajit'; }
  have_source || update
  if ! have_source; then
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    # The deb entries of the release's own suites, again as deb-src entries:
    # stanzas of *.sources files, and one-line entries of *.list files.
    stanzas=$(
      for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && [ "$(basename "$f")" != velbrin-deb-src.sources ] || continue
        awk -v codename="$codename" '
          function flush() {
            if (types ~ /(^| )deb( |$)/ && suites ~ ("(^| )" codename)) printf "Types: deb-src\n%s\n", rest
            types = ""; suites = ""; rest = ""
          }
          /^[[:space:]]*$/ { flush(); next }
          /^#/ { next }
          /^Types:/ { types = substr($0, 7); next }
          { if ($0 ~ /^Suites:/) suites = substr($0, 8); rest = rest $0 "\n" }
          END { flush() }' "$f"
      done
    )
    lines=$(
      for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && [ "$(basename "$f")" != velbrin-deb-src.list ] || continue
        awk -v codename="$codename" '$1 == "deb" {
            i = 2
            if ($2 ~ /^\[/) while (i <= NF && $i !~ /\]$/) ++i
            if ($2 ~ /^\[/) ++i
            if ($(i + 1) ~ ("^" codename)) { $1 = "deb-src"; print }
          }' "$f"
      done
    )
    if [ -z "$stanzas$lines" ]; then
      echo "deps.sh: no Debian package entries for $codename are configured; LuaJIT's source cannot be fetched" >&2
      exit 1
    fi
    echo "Adding source entries for the configured Debian mirror"
    if [ -n "$stanzas" ]; then
      printf '%s\n' "$stanzas" | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/velbrin-deb-src.sources >/dev/null
    fi
    if [ -n "$lines" ]; then
      printf '%s\n' "$lines" | "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/velbrin-deb-src.list >/dev/null
    fi
    updated=0
    update
  fi
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  echo "Fetching LuaJIT's source ($version)"
  (cd "$work" && apt-get source -qq "luajit=$version" >fetch.log 2>&1) || {
    cat "$work/fetch.log" >&2
    exit 1
  }
  unpacked=$(find "$work" -mindepth 2 -maxdepth 3 -name lua.h -path '*/src/lua.h' | head -n 1)
  if [ -z "$unpacked" ]; then
    cat "$work/fetch.log" >&2
    echo "deps.sh: the LuaJIT source package did not unpack" >&2
    exit 1
  fi
  rm -rf "$luajit_dir"
  mkdir -p "$(dirname "$luajit_dir")"
  mv "$(dirname "$(dirname "$unpacked")")" "$luajit_dir"
  echo "$version" >"$luajit_dir/.version"
fi
