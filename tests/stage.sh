#!/bin/sh
# One stage of make test: runs COMMAND with all its output in LOG, then says
# in one line how it went, with the summary that ctest or the fuzz run gives.
# On failure it shows the end of the log as well, and exits as COMMAND did.
# Usage: stage.sh LOG NAME COMMAND...
log=$1
name=$2
shift 2
mkdir -p "$(dirname "$log")"
status=0
"$@" > "$log" 2>&1 || status=$?
summary=$(grep -E 'tests passed|^fuzz: |number_of_executed_units' "$log" | tr '\n' ' ' |
  sed -e 's/fuzz: \([a-z0-9_]*\) for [0-9]* s/\1/g' \
    -e 's/stat::number_of_executed_units: \([0-9]*\)/\1 runs,/g' -e 's/[, ]*$//')
if [ "$status" -eq 0 ]; then
  echo "test: $name: ok${summary:+ ($summary)}"
else
  tail -n 60 "$log"
  echo "test: $name: FAILED (status $status${summary:+; $summary}); the whole output is in $log"
fi
exit "$status"
