#!/usr/bin/env bash
# make bench, history: grp2lst on one 4 KiB article with a journal of 60,000,
# 600,000 and 3,000,000 lines over 30 days (and its store, which the first
# run makes of them) against the same with an empty journal, run after run in
# turn, each article a new one; listgate status of one Message-ID at the
# largest; and the store's size against the text's. Writes DATA: the time of
# a run against the lines of history, for the picture.
# Usage: bench/history.sh TOOLS_DIR RUNS DATA
#   (TOOLS_DIR: bench_pair, make_message, grp2lst, listgate)
set -euo pipefail
tools=$(cd "$1" && pwd) runs=$2 data=$3
work=$(mktemp -d)
[ -n "${HISTORY_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
mkdir "$work/run" "$work/none"
"$tools/make_message" news 4096 > "$work/news"

# site LINES: a directory with grp2lst, its configuration, and a journal of
# LINES lines (each a Message-ID of its own) spread over the last 30 days.
site() {
  local dir=$work/site-$1
  mkdir -p "$dir/journal"
  cp "$tools/grp2lst" "$dir/"
  printf 'List local.gardening gardening@lists.example.org\nRMail true\nGateway bench.example\nJournal %s\n' \
    "$dir/journal" > "$dir/grp2lst.cfg"
  local day
  for back in $(seq 29 -1 0); do
    day=$(date -u -d "-$back day" +%Y%m%d)
    awk -v lines="$1" -v back="$back" -v day="$day" 'BEGIN {
      per = int(lines / 30); first = (29 - back) * per
      stamp = substr(day, 1, 4) "-" substr(day, 5, 2) "-" substr(day, 7, 2)
      for (i = first; i < first + per; i++) {
        printf "time=%sT%02d:%02d:%02dZ outcome=mailed message-id=<%d.history@news.example.org>" \
          " size=4171 newsgroup=local.gardening address=gardening@lists.example.org" \
          " handoff=exited-0 status=0\n", stamp, (i / 3600) % 24, (i / 60) % 60, i % 60, i
      }
    }' > "$dir/journal/$day"
  done
  # The first run makes the store of the text days.
  (cd "$work/run" && "$dir/grp2lst" < "$work/news" > /dev/null 2>&1) || true
  echo "$dir"
}

# pair RUNS A_DIR B_DIR: "A_ms B_ms ratio", each article new.
pair() {
  (cd "$work/run" && BENCH_NEW_MESSAGE_ID="$work/news" "$tools/bench_pair" "$1" "$work/news" \
    "$work/run/stdout" -- "$2/grp2lst" -- "$3/grp2lst")
}

none=$(site 0)
rm -rf "$none"/journal/*
echo "# lines grp2lst_ms none_ms" > "$data"
for lines in ${HISTORY_LINES:-60000 600000 3000000}; do
  dir=$(site $lines)
  target=-
  [ $lines = 3000000 ] && target=1.15
  # The journal's runs are in different folders, so each side keeps its own.
  read -r a b ratio < <(pair "$runs" "$dir" "$none")
  label="12. 4 KiB, history of $lines lines: grp2lst / none"
  if [ "$target" = - ]; then
    printf '%-46s %10.3f %10.3f %7.3f  (for scale)\n' "$label" "$a" "$b" "$ratio"
  else
    verdict=ok
    awk -v r="$ratio" -v t="$target" 'BEGIN { exit !(r > t) }' && verdict=MISSED
    printf '%-46s %10.3f %10.3f %7.3f  <= %-5s %s\n' "$label" "$a" "$b" "$ratio" "$target" "$verdict"
  fi
  echo "$lines $a $b" >> "$data"
  if [ $lines = 3000000 ]; then
    text=$(cat "$dir"/journal/2* | wc -c)
    store=$(du -B1 --apparent-size "$dir/journal/store.mdb" | cut -f1)
    ratio=$(awk -v s="$store" -v t="$text" 'BEGIN { printf "%.3f", s / t }')
    verdict=ok
    awk -v r="$ratio" 'BEGIN { exit !(r > 0.5) }' && verdict=MISSED
    printf '%-46s %10.0f %10.0f %7.3f  <= %-5s %s\n' "12. 3 M lines, MB: store / text" \
      "$((store / 1000000))" "$((text / 1000000))" "$ratio" 0.5 "$verdict"
    # listgate status of one Message-ID in the middle of the history.
    id="<1500000.history@news.example.org>"
    start=$(date +%s%N)
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      "$tools/listgate" status --grp2lst "$dir" --lst2grp "$work/none" "$id" > /dev/null
    done
    ms=$(awk -v n="$(( $(date +%s%N) - start ))" 'BEGIN { printf "%.3f", n / 10 / 1e6 }')
    verdict=ok
    awk -v m="$ms" 'BEGIN { exit !(m > 50) }' && verdict=MISSED
    printf '%-46s %10.3f %10s %7s  <= %-5s %s\n' "12. 3 M lines: listgate status MESSAGE-ID, ms" \
      "$ms" - - 50 "$verdict"
  fi
  [ -n "${HISTORY_KEEP:-}" ] || rm -rf "$dir"
done
