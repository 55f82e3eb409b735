#!/usr/bin/env bash
# make bench, posting: one 4 KiB article posted to INN on 127.0.0.1 through
# lst2grp-post and through INN's inews, run after run in turn, a connection
# each, INN's server work included. Starts innd where it is not answering
# (and stops it again), and makes the group bench.listgate.
# Usage: bench/post.sh TOOLS_DIR RUNS   (TOOLS_DIR: bench_pair, lst2grp-post)
set -euo pipefail
tools=$(cd "$1" && pwd) runs=$2
group=bench.listgate
. "$(dirname "$0")/inn.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"; stop_inn_if_started' EXIT
if ! inn_answering; then
  printf '%-46s %s\n' "8. 4 KiB posted: lst2grp-post / inews" "skipped: no INN answering on 127.0.0.1:119"
  exit 0
fi
grep -q "^$group " /var/lib/news/active || "$newsbin/ctlinnd" -s newgroup "$group" y bench > /dev/null

# article [FIELD]: the article, with FIELD among its header's lines.
article() {
  printf 'From: Ann <ann@example.org>\nNewsgroups: %s\nSubject: The seed catalogue\n' "$group"
  [ $# -eq 0 ] || printf '%s\n' "$1"
  printf 'Date: %s\n\n' "$(date -R)"
  for _ in $(seq 56); do echo "Sow them in March, water them twice a week until they sprout."; done
}
# Without a Message-ID, so that the server takes each run's article as new.
article | head -c 4096 > "$work/article"
cp "$tools/lst2grp-post" "$work/"
echo "NewsServer 127.0.0.1" > "$work/lst2grp.cfg"
read -r a b ratio < <(cd "$work" && "$tools/bench_pair" "$runs" "$work/article" "$work/out" -- \
  "$work/lst2grp-post" -r -- "$newsbin/inews" -h -S)
# row LABEL: the pair's line against the target of 0.85
row() {
  local verdict=ok
  awk -v r="$ratio" 'BEGIN { exit !(r > 0.85) }' && verdict=MISSED
  printf '%-46s %10.3f %10.3f %7.3f  <= %-5s %s\n' "$1" "$a" "$b" "$ratio" 0.85 "$verdict"
}
row "8. 4 KiB posted: lst2grp-post / inews"

# As the site's own server takes it from this host (incoming.conf's peer ME):
# IHAVE, which innd answers itself where POST has it start nnrpd. The article
# needs a Message-ID, a new one each run (both commands of the pair).
article "Message-ID: <00000000000000.bench@listgate.example>" | head -c 4096 > "$work/article-with-id"
printf 'NewsServer 127.0.0.1\nNewsMethod IHAVE\n' > "$work/lst2grp.cfg"
read -r a b ratio < <(cd "$work" && BENCH_NEW_MESSAGE_ID="$work/article-with-id" \
  "$tools/bench_pair" "$runs" "$work/article-with-id" "$work/out" -- \
  "$work/lst2grp-post" -r -- "$newsbin/inews" -h -S)
row "8. 4 KiB posted: lst2grp-post IHAVE / inews"
