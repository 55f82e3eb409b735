#!/usr/bin/env bash
# make bench, pulling: ARTICLES articles of 4 KiB posted to a group of INN on
# 127.0.0.1, then handed on to the same stand-in delivery command ("true
# ADDRESS < grp2lst.tmp", which has the shell open the spool file, as the
# other rows' does) twice: by listgate pull over NNTP, and by grp2lst-batch
# from INN's file feed (INN's sm and one grp2lst an article), each in a
# directory and with a journal of its own. Prints both in articles
# a second, side by side. Starts innd where it is not answering (and stops
# it again), makes the group bench.pull and a feed for it, and takes both
# out again at the end.
# Usage: bench/pull.sh TOOLS_DIR ARTICLES   (TOOLS_DIR: listgate, grp2lst)
set -euo pipefail
tools=$(cd "$1" && pwd) articles=$2
contrib=$(cd "$(dirname "$0")/../contrib" && pwd)
group=bench.pull site=listgate-bench
label="9. pull $articles articles: listgate pull / grp2lst-batch"
. "$(dirname "$0")/inn.sh"
work=$(mktemp -d)
finish() {
  sed -i '/^# listgate-bench begin/,/^# listgate-bench end/d' /etc/news/newsfeeds
  "$newsbin/ctlinnd" -s reload newsfeeds 'listgate bench' > /dev/null 2>&1 || true
  rm -f "$outgoing/$site" "$outgoing/$site.grp2lst"
  rm -rf "$work"
  stop_inn_if_started
}
outgoing=/var/spool/news/outgoing
trap finish EXIT
if ! inn_answering; then
  printf '%-58s %s\n' "$label" "skipped: no INN answering on 127.0.0.1:119"
  exit 0
fi
outgoing=$("$newsbin/innconfval" pathoutgoing)
grep -q "^$group " /var/lib/news/active || "$newsbin/ctlinnd" -s newgroup "$group" y bench > /dev/null
# The file feed that grp2lst-batch takes, as docs/WIRING.md has it.
sed -i '/^# listgate-bench begin/,/^# listgate-bench end/d' /etc/news/newsfeeds
printf '# listgate-bench begin\n%s:!*,%s:Tf,Wn:\n# listgate-bench end\n' "$site" "$group" \
  >> /etc/news/newsfeeds
# Made anew: innd opens it at the reload.
rm -f "$outgoing/$site" "$outgoing/$site.grp2lst"
"$newsbin/ctlinnd" -s reload newsfeeds 'listgate bench' > /dev/null

# Both directories: grp2lst.cfg with the group's route and the stand-in,
# and for the pull the news server.
for way in pull batch; do
  mkdir -p "$work/$way"
  printf 'List %s bench@lists.example.org\nRMail true\nNewsServer 127.0.0.1\nGateway bench.example\n' \
    "$group" \
    > "$work/$way/grp2lst.cfg"
done
cp "$tools/grp2lst" "$work/batch/"

# The articles, posted in one session (MODE READER, POST each), after the
# group's newest: the pull starts at the first of them.
first=$(python3 - "$group" << 'EOF'
import socket, sys
group = sys.argv[1]
with socket.create_connection(("127.0.0.1", 119)) as s:
    f = s.makefile("rwb")
    def reply():
        return f.readline().decode()
    reply()
    f.write(b"MODE READER\r\n"); f.flush()
    reply()
    f.write(b"GROUP " + group.encode() + b"\r\n"); f.flush()
    selected = reply()
    if not selected.startswith("211 "):
        sys.exit("bench: GROUP: " + selected.strip())
    print(int(selected.split()[3]) + 1)
    f.write(b"QUIT\r\n"); f.flush()
EOF
)
python3 - "$group" "$articles" "$$" << 'EOF'
import socket, sys
group, count, run = sys.argv[1], int(sys.argv[2]), sys.argv[3]
line = b"Sow them in March, water them twice a week until they sprout.\r\n"
with socket.create_connection(("127.0.0.1", 119)) as s:
    f = s.makefile("rwb")
    def reply(wanted):
        text = f.readline().decode()
        if not text.startswith(wanted):
            sys.exit("bench: posting: " + text.strip())
    reply("20")
    f.write(b"MODE READER\r\n"); f.flush(); reply("20")
    for number in range(count):
        header = ("From: Ann <ann@example.org>\r\nNewsgroups: %s\r\nSubject: Seeds %d\r\n"
                  "Message-ID: <bench-%s-%d@example.org>\r\n\r\n" % (group, number, run, number))
        article = header.encode() + line * ((4096 - len(header)) // len(line))
        f.write(b"POST\r\n"); f.flush(); reply("340")
        f.write(article + b".\r\n"); f.flush(); reply("240")
    f.write(b"QUIT\r\n"); f.flush()
EOF
# innd writes a feed's buffer out soon after the flush, not at once.
"$newsbin/ctlinnd" -s flush "$site" > /dev/null
fed() { [ "$(cat "$outgoing/$site" 2> /dev/null | wc -l)" -ge "$articles" ]; }
for _ in $(seq 300); do fed && break; sleep 0.1; done
fed || { echo "bench: the feed holds $(wc -l < "$outgoing/$site") of $articles articles" >&2; exit 1; }
# Read once before either is timed, so that neither pays for the disk.
cat /var/spool/news/articles/bench/pull/* > /dev/null 2>&1 || true

seconds_of() {  # COMMAND...: its wall time in seconds
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null 2> "$work/errors" || { cat "$work/errors" >&2; return 1; }
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}
pull=$(seconds_of "$tools/listgate" pull --once --start "$first" -c "$work/pull/grp2lst.cfg" \
  -d "$work/pull")
batch=$(seconds_of "$contrib/grp2lst-batch" "$site" "$work/batch" "$work/batch/grp2lst")
# Each mailed every article once.
for way in pull batch; do
  mailed=$(cat "$work/$way"/journal/* | grep -c ' outcome=mailed ' || true)
  [ "$mailed" -eq "$articles" ] || { echo "bench: $way mailed $mailed of $articles" >&2; exit 1; }
done
awk -v n="$articles" -v p="$pull" -v b="$batch" -v label="$label" 'BEGIN {
  pr = n / p; br = n / b; ratio = pr / br
  printf "%-58s %7.0f/s %7.0f/s %6.2f  >= 3     %s\n", label, pr, br, ratio,
    (ratio >= 3 ? "ok" : "MISSED") }'
