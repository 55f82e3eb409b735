#!/usr/bin/env bash
# make bench, gathering: a burst of messages through a list, delivered as a
# mail server delivers them, two runs of lst2grp at a time (Postfix's limit
# a recipient), with "Gather 1" and without. Each article is handed to a
# command that counts it; the time is that from the first delivery until
# the last article is handed on, and that until the last delivery ended.
# Gathered, the burst is to take no longer than without plus the window:
# the deliveries are not held for it.
# Usage: bench/gather.sh TOOLS_DIR [MESSAGES]   (TOOLS_DIR: lst2grp; default 200)
set -euo pipefail
tools=$(cd "$1" && pwd) count=${2:-200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/run" "$work/messages"
cp "$tools/lst2grp" "$work/bin/"
printf '#!/bin/sh\ncat > /dev/null && printf x >> %s/posted\n' "$work" > "$work/bin/count-post"
chmod 755 "$work/bin/count-post"
for i in $(seq "$count"); do
  printf 'To: gardening@lists.example.org\nFrom: Ann <ann@example.org>\nMessage-ID: <burst-%s@example.org>\nSubject: Seeds %s\n\nWho has seeds?\n' \
    "$i" "$i" > "$work/messages/$i"
done

posted() { [ -e "$work/posted" ] && wc -c < "$work/posted" || echo 0; }
# burst SETTING: the seconds the burst takes with SETTING in lst2grp.cfg.
burst() {
  rm -rf "$work/run" "$work/posted"
  mkdir "$work/run"
  printf 'List gardening@lists.example.org To: local.gardening\nMsg2Echo %s\nGateway bench.example\n%s\n' \
    "$work/bin/count-post" "$1" > "$work/bin/lst2grp.cfg"
  local start end
  start=$(date +%s.%N)
  (cd "$work/run" && seq "$count" | xargs -P 2 -n 1 sh -c 'exec "$1" < "$2/$3"' sh "$work/bin/lst2grp" "$work/messages")
  delivered=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.3f", e - s }')
  # The waiter hands on what was set aside once its time comes.
  local until=$(( $(date +%s) + 60 ))
  while [ "$(posted)" -lt "$count" ] && [ "$(date +%s)" -lt "$until" ]; do sleep 0.01; done
  end=$(date +%s.%N)
  [ "$(posted)" -eq "$count" ] || { echo "gather.sh: $(posted) of $count handed on" >&2; exit 1; }
  awk -v s="$start" -v e="$end" -v d="$delivered" 'BEGIN { printf "%.3f %.3f\n", e - s, d }'
}
read -r without without_delivered < <(burst "")
read -r gathered gathered_delivered < <(burst "Gather 1")
verdict=ok
awk -v g="$gathered" -v w="$without" 'BEGIN { exit !(g > w + 1.5) }' && verdict=MISSED
printf '%-46s %10s %10s %7s  <= %-5s %s\n' "12. burst of $count, 2 deliveries at a time: s" \
  "$gathered" "$without" "+$(awk -v g="$gathered" -v w="$without" 'BEGIN { printf "%.2f", g - w }')" \
  "+1.5" "$verdict"
printf '%-46s %10s %10s\n' "   the deliveries alone (the mail server held): s" "$gathered_delivered" "$without_delivered"
