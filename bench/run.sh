#!/usr/bin/env bash
# make bench: builds the optimised programs and the benchmark tools in
# BUILD_DIR, makes the benchmark messages, and prints one table of ratios:
# each gateway against the floor (a shell that only copies the message into
# the spool file, runs the same hand-off and removes the file) and against
# formail, the peak memory of a run, and the filters' throughput.
#
# Usage: bench/run.sh [BUILD_DIR]   (default build-bench)
# LARGE_RUNS and TYPICAL_RUNS (default 10 and 1000) set the runs of each
# command of a pair; CMAKE_FLAGS is added to the configuration of the build.
set -euo pipefail
shopt -s inherit_errexit
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "${1:-$root/build-bench}"
build=$(cd "${1:-$root/build-bench}" && pwd)
large_runs=${LARGE_RUNS:-10}
typical_runs=${TYPICAL_RUNS:-1000}

packages=()
[ -e /usr/include/benchmark/benchmark.h ] || packages+=(libbenchmark-dev)
command -v formail >/dev/null || packages+=(procmail)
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
mkdir "$work/bin" "$work/run"
cp "$tools/lst2grp" "$tools/grp2lst" "$work/bin/"
# The trivial hand-off: "true -r < lst2grp.tmp" still has the shell open the
# spool file, as the floor's does.
cat > "$work/bin/lst2grp.cfg" <<'EOF'
List gardening@lists.example.org To: local.gardening
Msg2Echo true
EOF
cat > "$work/bin/grp2lst.cfg" <<'EOF'
List local.gardening gardening@lists.example.org
RMail true
EOF

messages=$work/messages
mkdir "$messages"
"$tools/make_message" mail 4096 > "$messages/mail-4k"
"$tools/make_message" news 4096 > "$messages/news-4k"
"$tools/make_message" mail $((1 << 20)) > "$messages/mail-1m"
"$tools/make_message" news $((1 << 20)) > "$messages/news-1m"
"$tools/make_message" mail $((256 << 20)) 4 > "$messages/mail-256m"
"$tools/make_message" news $((256 << 20)) 4 > "$messages/news-256m"

lst2grp_floor='cat > lst2grp.tmp && true -r < lst2grp.tmp; rm -f lst2grp.tmp'
grp2lst_floor='cat > grp2lst.tmp && true gardening@lists.example.org < grp2lst.tmp; rm -f grp2lst.tmp'
# What an admin would run instead of lst2grp: the floor with formail making
# the same header edits in place of cat.
formail_edit="formail -I 'From ' -I Received: -I To: -I Precedence: -I Cc:"
formail_edit+=" -A 'Newsgroups: local.gardening'"
formail_run="$formail_edit > lst2grp.tmp && true -r < lst2grp.tmp; rm -f lst2grp.tmp"
# The least that any filter outside the kernel pays: the floor with the copy
# made by reads and writes of 256 KiB through user memory, as cat makes it in
# the kernel (copy_file_range) when both ends are files.
copy_run='dd bs=256K of=lst2grp.tmp status=none && true -r < lst2grp.tmp; rm -f lst2grp.tmp'

# pair RUNS MESSAGE A... -- B...: "A_ms B_ms ratio"
pair() {
  local runs=$1 message=$2
  shift 2
  (cd "$work/run" && "$tools/bench_pair" "$runs" "$message" "$work/run/stdout" -- "$@")
}

# row LABEL TARGET RUNS MESSAGE A... -- B...: the ratio of the pair against
# the TARGET ratio (- for none)
row() {
  local label=$1 target=$2 result
  shift 2
  result=$(pair "$@")
  read -r a b ratio <<<"$result"
  if [ "$target" = - ]; then
    printf '%-42s %10.3f %10.3f %7.3f  (for scale)\n' "$label" "$a" "$b" "$ratio"
    return
  fi
  local verdict=ok
  awk -v r="$ratio" -v t="$target" 'BEGIN { exit !(r > t) }' && verdict=MISSED
  printf '%-42s %10.3f %10.3f %7.3f  <= %-5s %s\n' "$label" "$a" "$b" "$ratio" "$target" "$verdict"
}

echo "bench: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')," \
  "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)"
echo "runs: $large_runs per command on 256 MiB, $typical_runs on 4 KiB, alternated"
echo
printf '%-42s %10s %10s %7s  %-8s\n' "pair (median wall time of one run)" "gateway ms" "other ms" \
  "ratio" "target"
for gateway in lst2grp grp2lst; do
  floor=${gateway}_floor
  kind=mail
  [ "$gateway" = grp2lst ] && kind=news
  row "1. 256 MiB: $gateway / floor" 1.3 \
    "$large_runs" "$messages/$kind-256m" "$work/bin/$gateway" -- sh -c "${!floor}"
done
row "1. 256 MiB: dd copy / floor" "-" \
  "$large_runs" "$messages/mail-256m" sh -c "$copy_run" -- sh -c "$lst2grp_floor"
for gateway in lst2grp grp2lst; do
  floor=${gateway}_floor
  kind=mail
  [ "$gateway" = grp2lst ] && kind=news
  row "2. 4 KiB: $gateway / floor" 1.0 \
    "$typical_runs" "$messages/$kind-4k" "$work/bin/$gateway" -- sh -c "${!floor}"
done
row "3. 256 MiB: lst2grp / formail" 1.0 \
  "$large_runs" "$messages/mail-256m" "$work/bin/lst2grp" -- sh -c "$formail_run"
row "3. 4 KiB: lst2grp / formail" 1.0 \
  "$typical_runs" "$messages/mail-4k" "$work/bin/lst2grp" -- sh -c "$formail_run"

echo
echo "4. peak resident set of the gateway's own process (VmHWM at its exit), KiB"
printf '%-42s %10s %10s  %s\n' "" "1 MiB" "256 MiB" "target: equal, <= 2048"
# The largest of a few runs: which pages of the C library a run touches
# varies by some tens of KiB from run to run.
peak() {
  local most=0 kib
  for _ in 1 2 3; do
    kib=$(cd "$work/run" && "$tools/peak_rss" "$@")
    [ "$kib" -gt "$most" ] && most=$kib
  done
  echo "$most"
}
for gateway in lst2grp grp2lst; do
  kind=mail
  [ "$gateway" = grp2lst ] && kind=news
  small=$(peak "$messages/$kind-1m" "$work/run/stdout" "$work/bin/$gateway")
  large=$(peak "$messages/$kind-256m" "$work/run/stdout" "$work/bin/$gateway")
  # Equal within the run-to-run spread of the C library's pages.
  verdict=ok
  awk -v s="$small" -v l="$large" 'BEGIN { exit !(l > s + 128 || s > 2048 || l > 2048) }' &&
    verdict=MISSED
  printf '%-42s %10s %10s  %s\n' "$gateway" "$small" "$large" "$verdict"
done
printf '%-42s %10s\n' "for scale: the hand-off shell (dash)" \
  "$(peak /dev/null "$work/run/stdout" sh -c 'true -r < /dev/null')"

echo
echo "5. filters, bytes per second on a 1 MiB message, median of 5 (target >= 2 GB/s)"
BENCH_MESSAGE_MAIL=$messages/mail-1m BENCH_MESSAGE_NEWS=$messages/news-1m \
  "$tools/filter_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_counters_tabular=true 2>/dev/null | grep -v -E '_(mean|stddev|cv) '
