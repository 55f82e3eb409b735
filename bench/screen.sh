#!/usr/bin/env bash
# make bench, screening: grp2lst on one 4 KiB article from an allowed poster
# of a list with Confirm, whose store allows 100,000 posters, against the
# same list without Confirm, run after run in turn, each article new to the
# journal: what the confirmation costs a poster the list knows.
# Usage: bench/screen.sh TOOLS_DIR RUNS   (TOOLS_DIR: bench_pair, make_message,
#   screen_fill, grp2lst)
set -euo pipefail
tools=$(cd "$1" && pwd) runs=$2 allowed=${SCREEN_ALLOWED:-100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/run" "$work/confirm" "$work/plain"
"$tools/make_message" news 4096 > "$work/news"
for site in confirm plain; do
  cp "$tools/grp2lst" "$work/$site/"
  mkdir "$work/$site/journal"
  {
    echo "List local.gardening gardening@lists.example.org"
    [ $site = confirm ] && printf 'Confirm *\nConfirmAddress confirm@bench.example\n'
    printf 'RMail true\nGateway bench.example\nJournal %s/journal\n' "$work/$site"
  } > "$work/$site/grp2lst.cfg"
done
"$tools/screen_fill" "$work/confirm/journal" gardening@lists.example.org "$allowed" \
  ann@garden.example.com
sync
read -r a b ratio < <(cd "$work/run" && BENCH_NEW_MESSAGE_ID=$work/news "$tools/bench_pair" \
  "$runs" "$work/news" "$work/run/stdout" -- "$work/confirm/grp2lst" -- "$work/plain/grp2lst")
verdict=ok
awk -v r="$ratio" 'BEGIN { exit !(r > 1.10) }' && verdict=MISSED
printf '%-46s %10.3f %10.3f %7.3f  <= %-5s %s\n' \
  "13. 4 KiB, $allowed allowed: Confirm / none" "$a" "$b" "$ratio" 1.10 "$verdict"
