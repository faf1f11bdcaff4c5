#!/usr/bin/env bash
# wine-launch.sh COMMAND...: runs one Windows test program (COMMAND ends in wine and the program)
# and passes on its output and exit status.
#
# Now and then, on a loaded machine, wine fails to start a program at all: it exits at once with
# a failure and not a byte of output, before the program's own first line. Only such a launch is
# made once more. A program that started, and then failed or crashed, is never run again.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2; do
  "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ]; then break; fi
  [ "$attempt" -eq 1 ] && echo "-- wine did not start $*: launched again" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
