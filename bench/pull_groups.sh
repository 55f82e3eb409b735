#!/usr/bin/env bash
# make bench, pulling many groups: one pass of listgate pull over 1,000 groups
# of INN on 127.0.0.1 that hold nothing new, against one over a single such
# group: the time of a pass grows with the articles it hands on, not with the
# groups it looks at. Starts innd where it is not answering (and stops it
# again), makes the groups bench.idle.N, and takes them out again at the end.
# Usage: bench/pull_groups.sh TOOLS_DIR [GROUPS]   (TOOLS_DIR: listgate; GROUPS: 1000)
set -euo pipefail
tools=$(cd "$1" && pwd) count=${2:-1000}
label="11. pull pass, $count idle groups, seconds"
. "$(dirname "$0")/inn.sh"
work=$(mktemp -d)
groups=()
for i in $(seq -w 1 "$count"); do groups+=("bench.idle.$i"); done
finish() {
  for group in "${groups[@]}"; do "$newsbin/ctlinnd" -s rmgroup "$group" > /dev/null 2>&1 || true; done
  rm -rf "$work"
  stop_inn_if_started
}
trap finish EXIT
if ! inn_answering; then
  printf '%-46s %s\n' "$label" "skipped: no INN answering on 127.0.0.1:119"
  exit 0
fi
for group in "${groups[@]}"; do
  grep -q "^$group " /var/lib/news/active || "$newsbin/ctlinnd" -s newgroup "$group" y bench > /dev/null
done

# site DIR GROUP...: a directory whose grp2lst.cfg routes each group.
site() {
  local dir=$1
  shift
  mkdir -p "$dir"
  { for group in "$@"; do printf 'List %s %s@lists.example.org\n' "$group" "${group//./-}"; done
    printf 'RMail true\nNewsServer 127.0.0.1\nGateway bench.example\n'; } > "$dir/grp2lst.cfg"
  # The first pass sets each group's mark at its newest article.
  "$tools/listgate" pull --once -c "$dir/grp2lst.cfg" -d "$dir" > /dev/null 2>&1
}
site "$work/many" "${groups[@]}"
site "$work/one" "${groups[0]}"

# pass DIR: the median wall time of five passes, in seconds.
pass() {
  for _ in 1 2 3 4 5; do
    local start end
    start=$(date +%s%N)
    "$tools/listgate" pull --once -c "$1/grp2lst.cfg" -d "$1" > /dev/null 2>&1
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
  done | sort -n | sed -n 3p | awk '{ printf "%.3f", $1 / 1e6 }'
}
many=$(pass "$work/many")
one=$(pass "$work/one")
verdict=ok
awk -v s="$many" 'BEGIN { exit !(s > 2) }' && verdict=MISSED
printf '%-46s %10s %10s %7s  <= %-5s %s\n' "$label" "$many" "$one" "-" 2 "$verdict"
