#!/usr/bin/env bash
# Renders the gallery's scenes (scripts/gallery/*.lua) to PNG files for a
# person to look at, through the headless GL renderer of velbrin-lua --gl.
#
#   scripts/gallery.sh [--build DIR] [--out DIR] [--size WIDTHxHEIGHT] [--no-window]
#
# --build  the build tree holding bin/velbrin-lua (default: build)
# --out    the folder the pictures go to (default: gallery-out), made if
#          missing; one <scene>.png per scene
# --size   the pictures' size (default 640x400)
# --no-window  leave out the editor window's screenshot
#
# The shader scene is rendered first: the card scene shows its picture. The
# kit's test units are registered: the recorded transcripts host one. With
# Xvfb and xdotool at hand, unless --no-window, the editor window's gesture
# tests add their screenshots: editor-window-gestures.png (nodes made by
# right-clicks and typed names, a cable dragged between them),
# editor-window-type-list.png (the node type question listing the types),
# editor-window-selection.png (a node drawn selected after a click) and
# editor-window-help.png (the help panel F1 opens); and the hosted units'
# views: unit-generic-view*.png (the generic view of a kit unit in both
# themes and of an LV2 plug-in without a UI), unit-plugin-ui.png (an LV2
# plug-in's own UI inside our window) and unit-plugin-ui-toolkit.png (a Qt 5
# UI wrapped for a GTK 3 window of ours). The main job's patch
# (editor-chord) is drawn at the main job's size, 960x540.
# Exits non-zero when a scene fails or leaves no picture.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/../build"
out="gallery-out"
size="640x400"
window=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --size) size="$2"; shift 2 ;;
    --no-window) window=0; shift ;;
    -h|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "gallery.sh: unknown option '$1'" >&2; exit 2 ;;
  esac
done
program="$build/bin/velbrin-lua"
[ -x "$program" ] || { echo "gallery.sh: no $program (build first)" >&2; exit 2; }
# Scenes that lay themselves out by the picture's size read it here.
export GALLERY_SIZE="$size"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

render() {
  local scene="$1"; shift
  local at="$size"
  case "$scene" in editor-chord) at=960x540 ;; esac
  rm -f "$out/$scene.png"
  GALLERY_SIZE="$at" "$program" --test-units --gl "$at" --png "$out/$scene.png" "$here/gallery/$scene.lua" "$@"
  [ -s "$out/$scene.png" ] || { echo "gallery.sh: $scene left no picture" >&2; exit 1; }
  echo "$out/$scene.png"
}

render shader
render card "$out/shader.png"
for script in "$here"/gallery/*.lua; do
  scene="$(basename "$script" .lua)"
  case "$scene" in common|shader|card) continue ;; esac
  render "$scene"
done

# window_pictures PROGRAM FILTER WHAT NAME...: runs the window test PROGRAM's
# cases matching FILTER under a virtual X server, and lists the pictures NAME
# it must leave (WHAT names the tests in the failure message).
window_pictures() {
  local program="$1" filter="$2" what="$3"
  shift 3
  [ "$window" = 1 ] && [ -x "$program" ] && command -v Xvfb >/dev/null && command -v xdotool >/dev/null ||
    return 0
  local name
  for name in "$@"; do rm -f "$out/$name.png"; done
  VELBRIN_TEST_PICTURES="$out" LP_NUM_THREADS=0 "$here/xvfb.sh" \
    "$program" --gtest_filter="$filter" >/dev/null
  for name in "$@"; do
    [ -s "$out/$name.png" ] || { echo "gallery.sh: $what left no $name.png" >&2; exit 1; }
    echo "$out/$name.png"
  done
}

window_pictures "$build/bin/test_cocoa_window" 'EditorWindowGestures.*' "the window tests" \
  editor-window-gestures editor-window-type-list editor-window-selection editor-window-help
window_pictures "$build/bin/test_shell_views" 'UnitViewsTest.GenericView*:UnitViewsTest.PluginUi*' \
  "the views test" unit-generic-view unit-generic-view-daylight unit-generic-view-overdrive \
  unit-plugin-ui unit-plugin-ui-toolkit
