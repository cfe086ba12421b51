#!/usr/bin/env bash
# Runs a command for a ctest case that passes on what it prints, and prints
# the command's exit status as the last line:
#
#   exit-status.sh: the command exited with status N.
#   exit-status.sh: the command ended on signal S (SIGNAME), status 128+S.
#
# ctest ignores a case's exit status once the case has a
# PASS_REGULAR_EXPRESSION, so such a case (velbrin_add_output_test in
# cmake/VelbrinOutputTest.cmake) asks for its line followed by this one:
# a command that prints its line and then fails, crashes or is stopped by a
# sanitizer report at exit fails the case. The command's standard error
# goes to standard output, so the two keep their order. Exits with the
# command's status.
#
#   scripts/exit-status.sh COMMAND [ARGUMENT...]
set -uo pipefail
[ $# -gt 0 ] || { echo "exit-status.sh: no command" >&2; exit 2; }
"$@" 2>&1
status=$?
if [ "$status" -gt 128 ] && name=$(kill -l "$((status - 128))" 2>/dev/null); then
  echo "exit-status.sh: the command ended on signal $((status - 128)) (SIG$name), status $status."
else
  echo "exit-status.sh: the command exited with status $status."
fi
exit "$status"
