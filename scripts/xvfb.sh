#!/usr/bin/env bash
# Runs a command under a virtual X server of its own, then stops the server.
#
#   scripts/xvfb.sh [--screen WIDTHxHEIGHTxDEPTH] COMMAND [ARGUMENT...]
#   scripts/xvfb.sh --help        this text
#
# The server takes a free display number itself (-displayfd) and the command
# gets it in DISPLAY, so commands started side by side (ctest -j) never meet
# on one display: choosing a number first and starting the server after
# lets two runs pick the same one. The server never resets (-noreset): by
# default it resets each time its last client leaves, and a client that
# connects during a reset is turned away, so a program started while a
# helper's connection closes would find no display. It listens on the
# abstract local socket only (-nolisten unix), making no /tmp/.X11-unix,
# which an X server never removes. Exits with the command's status, or 2
# when the server did not start within 30 seconds.
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^set -/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;; esac
screen="1024x768x24"
if [ "${1:-}" = "--screen" ]; then screen="$2"; shift 2; fi
[ $# -gt 0 ] || { echo "xvfb.sh: no command" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "xvfb.sh: Xvfb is not installed" >&2; exit 2; }

number_file=$(mktemp)
log=$(mktemp)
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -nolisten unix -noreset 3>"$number_file" >"$log" 2>&1 &
server=$!
stop() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -f "$number_file" "$log"
}
trap stop EXIT

# The server writes the number, then a newline, once it accepts clients.
for _ in $(seq 300); do
  if grep -q . "$number_file" 2>/dev/null && [ "$(wc -l <"$number_file")" -ge 1 ]; then break; fi
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
number=$(head -n 1 "$number_file" | tr -d '[:space:]')
if [ -z "$number" ]; then
  echo "xvfb.sh: the virtual X server did not start:" >&2
  cat "$log" >&2
  exit 2
fi
set +e
DISPLAY=":$number" "$@"
status=$?
set -e
exit "$status"
