#!/usr/bin/env bash
# make bench: builds the optimised programs and the benchmark tools in
# BUILD_DIR, makes the benchmark messages, and prints one table of ratios:
# each gateway against its floor (a shell that only copies the message into
# the spool file the same way, runs the same hand-off and removes the file),
# pinned to one core as well, beside formail and INN's mailpost, the peak
# memory of a run; then draws the time of one run against the message size,
# the number of routes and the lines of history into docs/bench-scaling.svg. The posting and pulling rows start INN where it is not
# running: run it as make e2e is run, one at a time.
#
# Usage: bench/run.sh [BUILD_DIR]   (default build-bench)
# LARGE_RUNS and TYPICAL_RUNS (default 10 and 1000) set the runs of each
# command of a pair, PULL_ARTICLES (10000) the articles of the pulling row; CMAKE_FLAGS is added to the configuration of the build;
# PLOT=no leaves the picture out.
set -euo pipefail
shopt -s inherit_errexit
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "${1:-$root/build-bench}"
build=$(cd "${1:-$root/build-bench}" && pwd)
large_runs=${LARGE_RUNS:-10}
typical_runs=${TYPICAL_RUNS:-1000}

packages=()
command -v formail >/dev/null || packages+=(procmail)
command -v taskset >/dev/null || packages+=(util-linux)
[ -x /usr/lib/news/bin/mailpost ] || packages+=(inn2)
[ -x /usr/lib/news/bin/inews ] || packages+=(inn2-inews)
# The store's side-by-side row links SQLite's static library.
[ -e /usr/include/sqlite3.h ] || packages+=(libsqlite3-dev)
[ "${PLOT:-yes}" = no ] || command -v gnuplot >/dev/null || packages+=(gnuplot-nox)
if [ ${#packages[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${packages[@]}" >/dev/null
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBUILD_BENCH=ON \
  ${CMAKE_FLAGS:-} >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
tools=$build/bin

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/sink" "$work/run" "$work/mailpost-db" "$work/mailpost-tmp"
# The trivial hand-off: "true -r < lst2grp.tmp" still has the shell open the
# spool file, as the floor's does.
cp "$tools/lst2grp" "$tools/grp2lst" "$work/bin/"
# The gateways' configurations, which tools/hot_text.py runs too.
cp "$root/bench/lst2grp.cfg" "$root/bench/grp2lst.cfg" "$work/bin/"
# Beside mailpost, both hand off to a program that reads the whole article.
cp "$tools/lst2grp" "$work/sink/"
printf '#!/bin/sh\nexec cat > /dev/null\n' > "$work/sink/sink"
chmod 755 "$work/sink/sink"
cat > "$work/sink/lst2grp.cfg" <<EOF
List gardening@lists.example.org To: local.gardening
Msg2Echo $work/sink/sink
Gateway bench.example
EOF

messages=$work/messages
mkdir "$messages"
for kind in mail news; do
  "$tools/make_message" $kind 4096 > "$messages/$kind-4k"
  "$tools/make_message" $kind $((1 << 20)) > "$messages/$kind-1m"
  "$tools/make_message" $kind $((256 << 20)) 4 > "$messages/$kind-256m"
done
"$tools/make_message" mail $((64 << 20)) 4 > "$messages/mail-64m"
# Written back before the first pair, so that no run pays for it.
sync

# The floors: the same copy into the spool file by cat (from the named file,
# or from standard input), the same hand-off, the same removal.
floor() {  # GATEWAY -> the floor's shell text; the named file, if any, is $0
  local spool=$1.tmp handoff="true -r"
  [ "$1" = grp2lst ] && handoff="true gardening@lists.example.org"
  echo "cat \"\$0\" > $spool && $handoff < $spool; rm -f $spool"
}
# What an admin would run instead of lst2grp: the floor with formail making
# the same header edits in place of cat.
formail_run="formail -I 'From ' -I Received: -I To: -I Precedence: -I Cc:"
formail_run+=" -A 'Newsgroups: local.gardening' > lst2grp.tmp && true -r < lst2grp.tmp"
formail_run+="; rm -f lst2grp.tmp"
# INN's mailpost remembers each Message-ID and drops a message that it has
# seen: its database goes before each run, for both commands of the pair.
forget="rm -f $work/mailpost-db/*"
mailpost="/usr/lib/news/bin/mailpost -b $work/mailpost-db -t $work/mailpost-tmp"
mailpost+=" -o $work/sink/sink local.gardening"

# pair RUNS INPUT A... -- B...: "A_ms B_ms ratio"
pair() {
  local runs=$1 input=$2
  shift 2
  (cd "$work/run" && "$tools/bench_pair" "$runs" "$input" "$work/run/stdout" -- "$@")
}

# row LABEL TARGET RUNS INPUT A... -- B...: the pair, against the TARGET
# ratio (- for none)
row() {
  local label=$1 target=$2 result a b ratio
  shift 2
  result=$(pair "$@")
  read -r a b ratio <<<"$result"
  if [ "$target" = - ]; then
    printf '%-46s %10.3f %10.3f %7.3f  (for scale)\n' "$label" "$a" "$b" "$ratio"
    return
  fi
  local verdict=ok
  awk -v r="$ratio" -v t="$target" 'BEGIN { exit !(r > t) }' && verdict=MISSED
  printf '%-46s %10.3f %10.3f %7.3f  <= %-5s %s\n' "$label" "$a" "$b" "$ratio" "$target" "$verdict"
}

# inputs GATEWAY SIZE: for each way in which a message arrives, a line
# "WAY INPUT ARGUMENT" (ARGUMENT: the named file, or - for none).
inputs() {
  local message=$messages/$([ "$1" = grp2lst ] && echo news || echo mail)-$2
  echo "named-file /dev/null $message"
  echo "stdin-file $message -"
  echo "stdin-pipe pipe:$message -"
}

# Each gateway and its floor, given the message in one way. The gateway's
# argument - means none; the floor's cat takes it as standard input.
# grp2lst mails an article once: each of its runs gets one of its own.
gateway_row() {  # LABEL TARGET RUNS GATEWAY WAY INPUT ARGUMENT [PREFIX...]
  local label=$1 target=$2 runs=$3 gateway=$4 input=$6 argument=$7
  shift 7
  local arguments=() renewed=
  [ "$argument" = - ] || arguments=("$argument")
  [ "$gateway" = grp2lst ] && renewed=${input#pipe:}
  [ "$renewed" = /dev/null ] && renewed=$argument
  BENCH_NEW_MESSAGE_ID=$renewed row "$label" "$target" "$runs" "$input" \
    "$@" "$work/bin/$gateway" "${arguments[@]}" -- "$@" sh -c "$(floor "$gateway")" "$argument"
}

echo "bench: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')," \
  "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)"
echo "runs: $large_runs per command on 256 MiB, $typical_runs on 4 KiB, alternated"
echo
printf '%-46s %10s %10s %7s  %-8s\n' "pair (median wall time of one run)" "gateway ms" "other ms" \
  "ratio" "target"
for gateway in lst2grp grp2lst; do
  while read -r way input argument; do
    target=1.15
    [ "$way" = named-file ] && target=1.0
    gateway_row "1. 256 MiB $way: $gateway / floor" $target "$large_runs" \
      $gateway "$way" "$input" "$argument"
  done < <(inputs $gateway 256m)
done
while read -r way input argument; do
  gateway_row "2. one core, 256 MiB $way: lst2grp / floor" 1.2 "$large_runs" \
    lst2grp "$way" "$input" "$argument" taskset -c 0
done < <(inputs lst2grp 256m)
gateway_row "3. 4 KiB stdin-file: lst2grp / floor" 0.5 "$typical_runs" \
  lst2grp stdin-file "$messages/mail-4k" -
# grp2lst syncs its record and the floor syncs nothing: its target is the
# least run that makes the same syncs, below; this pair is for scale.
gateway_row "3. 4 KiB stdin-file: grp2lst / floor" - "$typical_runs" \
  grp2lst stdin-file "$messages/news-4k" -
# The least that any program doing this I/O can take, against the floor and
# against lst2grp: where the target stands on this machine.
least=("$tools/least_run" lst2grp.tmp "true -r < lst2grp.tmp")
row "3. 4 KiB stdin-file: least run / floor" - "$typical_runs" "$messages/mail-4k" \
  "${least[@]}" -- sh -c "$(floor lst2grp)" -
row "3. 4 KiB stdin-file: lst2grp / least run" - "$typical_runs" "$messages/mail-4k" \
  "$work/bin/lst2grp" -- "${least[@]}"
# grp2lst's record must outlast a crash: against the least run that makes
# the same syncs (its store file kept from run to run, as a store is).
least_synced=("$tools/least_run" grp2lst.tmp "true gardening@lists.example.org < grp2lst.tmp"
  "$work/run/least.mdb")
BENCH_NEW_MESSAGE_ID=$messages/news-4k row "3. 4 KiB stdin-file: grp2lst / least run, synced" \
  1.05 "$typical_runs" "$messages/news-4k" "$work/bin/grp2lst" -- "${least_synced[@]}"
row "4. 4 KiB: lst2grp / formail" - \
  "$typical_runs" "$messages/mail-4k" "$work/bin/lst2grp" -- sh -c "$formail_run"
for size in 4k 64m; do
  runs=$typical_runs
  [ $size = 64m ] && runs=$large_runs
  [ $size = 4k ] && runs=$((typical_runs / 10))
  row "5. $size: lst2grp / INN mailpost" - "$runs" "$messages/mail-$size" \
    sh -c "$forget; exec $work/sink/lst2grp" -- sh -c "$forget; exec $mailpost"
done

# The proof that the list sent a message: a route that requires the secret
# and the bounce address against the same route without, both given the
# list's envelope; and a route that requires the list's DKIM signature
# against it, on the message signed with a key of the run.
mkdir "$work/proof" "$work/dkim"
cp "$tools/lst2grp" "$work/proof/"
cp "$tools/lst2grp" "$tools/lst2grp-dkim" "$work/dkim/"
cat > "$work/proof/lst2grp.cfg" <<'EOF'
List gardening@lists.example.org To: local.gardening
RequireSecret local.gardening k7q2xw9zab
RequireSender local.gardening gardening+bounces-*@lists.example.org
Msg2Echo true
Gateway bench.example
EOF
openssl genrsa -out "$work/dkim/key.pem" 2048 2>/dev/null
printf 'bench._domainkey.lists.example.org v=DKIM1; k=rsa; p=%s\n' \
  "$(openssl rsa -in "$work/dkim/key.pem" -pubout -outform DER 2>/dev/null | base64 -w0)" \
  > "$work/dkim/keys"
cat > "$work/dkim/lst2grp.cfg" <<EOF
List gardening@lists.example.org To: local.gardening
RequireSignature local.gardening lists.example.org
SignatureKeys $work/dkim/keys
Msg2Echo true
Gateway bench.example
EOF
for size in 4k 1m; do
  grep -v '^From ' "$messages/mail-$size" |
    "$tools/bench_dkim_sign" "$work/dkim/key.pem" bench lists.example.org > "$messages/signed-$size"
done
export RECIPIENT=gardening-news+k7q2xw9zab@news.example.org
export SENDER=gardening+bounces-12-gardening-news=news.example.org@lists.example.org
row "8. 4 KiB: lst2grp, secret and sender / no proof" 1.05 "$typical_runs" \
  "$messages/mail-4k" "$work/proof/lst2grp" -- "$work/bin/lst2grp"
for size in 4k 1m; do
  runs=$typical_runs
  [ $size = 1m ] && runs=$((typical_runs / 10))
  row "8. $size signed: lst2grp, DKIM / no proof" - "$runs" \
    "$messages/signed-$size" "$work/dkim/lst2grp" -- "$work/bin/lst2grp"
done
unset RECIPIENT SENDER

# Posting one 4 KiB article to INN: lst2grp-post beside inews.
bash "$root/bench/post.sh" "$tools" "$((typical_runs / 5))"
# A group's articles from INN to the list: listgate pull beside grp2lst-batch.
bash "$root/bench/pull.sh" "$tools" "${PULL_ARTICLES:-10000}"
# One pass over 1,000 groups that hold nothing new.
bash "$root/bench/pull_groups.sh" "$tools" 1000
# Both gateways with 1,000 to 100,000 routes against one.
routes_data=$build/bench-routes.dat
bash "$root/bench/routes.sh" "$tools" "$typical_runs" "$routes_data"
# A burst through a Gather list, beside the same burst without it.
bash "$root/bench/gather.sh" "$tools"
# The store's engine against the other candidate.
bash "$root/bench/store.sh" "$tools" "$((typical_runs / 5))"
# grp2lst with 60,000 to 3,000,000 lines of history against none.
history_data=$build/bench-history.dat
bash "$root/bench/history.sh" "$tools" "$((typical_runs / 5))" "$history_data"
# An allowed poster's article with Confirm and 100,000 allowed, against none.
bash "$root/bench/screen.sh" "$tools" "$typical_runs"

echo
echo "6. peak resident set of the program's own process (VmHWM at its exit), KiB"
printf '%-46s %10s %10s  %s\n' "" "1 MiB" "256 MiB" "target: equal, <= 1536"
# The largest of a few runs: which pages of the C library a run touches
# varies by some KiB from run to run.
# Each run without the journal of the runs before it, so that grp2lst mails
# its article rather than refusing it as a repeat.
peak() {
  local most=0 kib
  for _ in 1 2 3; do
    rm -rf "$work/run/journal"
    kib=$(cd "$work/run" && "$tools/peak_rss" "$@")
    [ "$kib" -gt "$most" ] && most=$kib
  done
  echo "$most"
}
for gateway in lst2grp grp2lst; do
  kind=mail
  [ "$gateway" = grp2lst ] && kind=news
  for way in stdin-file named-file; do
    if [ $way = stdin-file ]; then
      small=$(peak "$messages/$kind-1m" "$work/run/stdout" "$work/bin/$gateway")
      large=$(peak "$messages/$kind-256m" "$work/run/stdout" "$work/bin/$gateway")
    else
      small=$(peak /dev/null "$work/run/stdout" "$work/bin/$gateway" "$messages/$kind-1m")
      large=$(peak /dev/null "$work/run/stdout" "$work/bin/$gateway" "$messages/$kind-256m")
    fi
    # Equal within the run-to-run spread of the C library's pages.
    verdict=ok
    awk -v s="$small" -v l="$large" 'BEGIN { exit !(l > s + 64 || s > 1536 || l > 1536) }' &&
      verdict=MISSED
    printf '%-46s %10s %10s  %s\n' "$gateway $way" "$small" "$large" "$verdict"
  done
done
printf '%-46s %10s\n' "for scale: the hand-off shell (dash)" \
  "$(peak /dev/null "$work/run/stdout" sh -c 'true -r < /dev/null')"
for size in 4k 64m; do
  printf '%-46s %10s\n' "for scale: INN mailpost, $size (perl)" \
    "$(peak "$messages/mail-$size" "$work/run/stdout" sh -c "$forget; exec $mailpost")"
done

[ "${PLOT:-yes}" = no ] && exit 0
echo
echo "7. time of one run against the message size, the routes and the history: docs/bench-scaling.svg"
data=$build/bench-scaling.dat
echo "# bytes named_gateway_ms named_floor_ms stdin_gateway_ms stdin_floor_ms" > "$data"
for exponent in 10 12 14 16 18 20 22 24 26 28 30; do
  size=$((1 << exponent))
  runs=$(( exponent <= 16 ? 200 : exponent <= 20 ? 50 : exponent <= 24 ? 10 : 3 ))
  message=$work/messages/scaling
  "$tools/make_message" mail $size 4 > "$message"
  sync
  read -r named_gateway named_floor _ < <(pair $runs /dev/null \
    "$work/bin/lst2grp" "$message" -- sh -c "$(floor lst2grp)" "$message")
  read -r stdin_gateway stdin_floor _ < <(pair $runs "pipe:$message" \
    "$work/bin/lst2grp" -- sh -c "$(floor lst2grp)" -)
  echo "$size $named_gateway $named_floor $stdin_gateway $stdin_floor" | tee -a "$data"
  rm -f "$message"
done
gnuplot <<EOF
set terminal svg size 800,1560 dynamic font "sans,12"
set output "$root/docs/bench-scaling.svg"
set multiplot layout 3,1
set title "lst2grp: median wall time of one run against the message size"
set logscale xy
set xrange [800:1.5e9]
set xlabel "message size"
set ylabel "ms per run"
set xtics ("1 KiB" 1024, "16 KiB" 16384, "256 KiB" 262144, "4 MiB" 4194304, \
           "64 MiB" 67108864, "1 GiB" 1073741824)
set key top left
set grid
plot "$data" using 1:2 with linespoints title "lst2grp FILE", \
     "$data" using 1:3 with linespoints title "floor: cat FILE > spool", \
     "$data" using 1:4 with linespoints title "lst2grp < pipe", \
     "$data" using 1:5 with linespoints title "floor: cat < pipe > spool"
set title "4 KiB: median wall time of one run against the number of routes"
set xrange [0.5:200000]
set xlabel "routes"
set xtics ("1" 1, "10" 10, "100" 100, "1,000" 1000, "10,000" 10000, "100,000" 100000)
plot "$routes_data" using 1:2 with linespoints title "lst2grp, compiled routes", \
     "$routes_data" using 1:3 with linespoints title "grp2lst, compiled routes", \
     "$routes_data" using 1:4 with linespoints title "lst2grp, routes read from the text", \
     "$routes_data" using 1:5 with linespoints title "grp2lst, routes read from the text"
set title "grp2lst, 4 KiB: median wall time of one run against the lines of history"
set xrange [30000:5000000]
set xlabel "lines of history (30 days)"
set xtics ("60,000" 60000, "600,000" 600000, "3,000,000" 3000000)
plot "$history_data" using 1:2 with linespoints title "grp2lst, the history in the store", \
     "$history_data" using 1:3 with linespoints title "grp2lst, no history"
unset multiplot
EOF
