#!/bin/sh
# One stage of make test: runs COMMAND with all its output in LOG, then says
# in one line how it went: for ctest, the tests passed, failed and skipped
# (and why) from the JUnit file that COMMAND writes to LOG less its .log and
# with .xml; otherwise the summary that the fuzz run gives. On failure it
# shows first what failed: each failed test and its first failing assertion,
# or the end of the log, in lines that a terminal shows whole.
# Usage: stage.sh LOG NAME COMMAND...  (STAGE_TARGET: the make target that
# the lines name, test by default)
log=$1
name=$2
shift 2
junit=${log%.log}.xml
here=$(dirname "$0")
target=${STAGE_TARGET:-test}
mkdir -p "$(dirname "$log")"
rm -f "$junit"
status=0
"$@" > "$log" 2>&1 || status=$?
if [ -s "$junit" ]; then
  summary=$(python3 "$here/test_report.py" summary "$junit")
else
  summary=$(grep -E '^fuzz: |number_of_executed_units' "$log" | tr '\n' ' ' |
    sed -e 's/fuzz: \([a-z0-9_]*\) for [0-9]* s/\1/g' \
      -e 's/stat::number_of_executed_units: \([0-9]*\)/\1 runs,/g' -e 's/[, ]*$//')
fi
if [ "$status" -eq 0 ]; then
  echo "$target: $name: ok${summary:+ ($summary)}"
  exit 0
fi
if [ -s "$junit" ] && failures=$(python3 "$here/test_report.py" failures "$junit") &&
  [ -n "$failures" ]; then
  printf '%s\n' "$failures"
else
  tail -n 30 "$log" | cut -c 1-79
fi
echo "$target: $name: FAILED (status $status${summary:+; $summary})"
echo "$target: the whole output is in $log"
exit "$status"
