#!/usr/bin/env bash
# make bench, routes: each gateway on one 4 KiB message with 1,000, 10,000 and
# 100,000 routes against the same with one route, run after run in turn, the
# routes taken from the compiled form that a first run made of the text; and
# the same read from the text (a directory at the compiled form's name keeps
# every run from making or taking one), for scale. The one route that the
# message takes stands halfway down; the others are each a list of its own.
# Writes DATA: the time of a run against the number of routes, for the picture.
# Usage: bench/routes.sh TOOLS_DIR RUNS DATA
#   (TOOLS_DIR: bench_pair, make_message, lst2grp, grp2lst)
set -euo pipefail
tools=$(cd "$1" && pwd) runs=$2 data=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/run"
"$tools/make_message" mail 4096 > "$work/mail"
"$tools/make_message" news 4096 > "$work/news"

# routes GATEWAY COUNT: the configuration's routes, the message's in the middle.
routes() {
  awk -v gateway="$1" -v count="$2" 'BEGIN {
    for (i = 1; i < count; i++) {
      if (i == int(count / 2)) print_own()
      if (gateway == "lst2grp") printf "List <list%d.lists.example.org> List-Id: local.list%d\n", i, i
      else printf "List local.list%d list%d@lists.example.org\n", i, i
    }
    if (count < 2) print_own()
  }
  function print_own() {
    if (gateway == "lst2grp") print "List gardening@lists.example.org To: local.gardening"
    else print "List local.gardening gardening@lists.example.org"
  }'
}

# site GATEWAY COUNT SOURCE: a directory with the gateway and its
# configuration of COUNT routes, read from SOURCE (compiled or text); its path.
site() {
  local dir=$work/$1-$2-$3 command=RMail
  [ "$1" = lst2grp ] && command=Msg2Echo
  mkdir "$dir"
  cp "$tools/$1" "$dir/"
  { routes "$1" "$2"; printf '%s true\nGateway bench.example\n' "$command"; } > "$dir/$1.cfg"
  if [ "$3" = text ]; then
    mkdir "$dir/$1.cfg.routes"
  else
    # Once the text has settled, a run makes the compiled form.
    sleep 0.2
    (cd "$work/run" && "$dir/$1" < "$(message "$1")" > /dev/null 2>&1) || true
    [ -f "$dir/$1.cfg.routes" ] || { echo "routes.sh: no compiled form in $dir" >&2; exit 1; }
  fi
  echo "$dir"
}

message() { [ "$1" = grp2lst ] && echo "$work/news" || echo "$work/mail"; }

# pair GATEWAY RUNS A_DIR B_DIR: "A_ms B_ms ratio"; grp2lst gets a new
# Message-ID each run, so that its journal holds none of them.
pair() {
  local renewed=
  [ "$1" = grp2lst ] && renewed=$(message grp2lst)
  (cd "$work/run" && BENCH_NEW_MESSAGE_ID=$renewed "$tools/bench_pair" "$2" "$(message "$1")" \
    "$work/run/stdout" -- "$3/$1" -- "$4/$1")
}

# row LABEL TARGET A B RATIO
row() {
  if [ "$2" = - ]; then
    printf '%-46s %10.3f %10.3f %7.3f  (for scale)\n' "$1" "$3" "$4" "$5"
    return
  fi
  local verdict=ok
  awk -v r="$5" -v t="$2" 'BEGIN { exit !(r > t) }' && verdict=MISSED
  printf '%-46s %10.3f %10.3f %7.3f  <= %-5s %s\n' "$1" "$3" "$4" "$5" "$2" "$verdict"
}

declare -A compiled_ms text_ms one_ms
for gateway in lst2grp grp2lst; do
  one=$(site $gateway 1 compiled)
  for count in 1000 10000 100000; do
    target=-
    [ $count = 10000 ] && target=1.15
    [ $count = 100000 ] && target=1.3
    read -r a b ratio < <(pair $gateway "$runs" "$(site $gateway $count compiled)" "$one")
    row "10. 4 KiB, $count routes: $gateway / 1 route" $target "$a" "$b" "$ratio"
    compiled_ms[$gateway-$count]=$a
    one_ms[$gateway]=$b
    text_runs=$((runs / 10))
    [ $count = 100000 ] && text_runs=$((runs / 40))
    read -r a b ratio < <(pair $gateway $((text_runs > 5 ? text_runs : 5)) \
      "$(site $gateway $count text)" "$one")
    row "10. $count routes from the text: $gateway / 1 route" - "$a" "$b" "$ratio"
    text_ms[$gateway-$count]=$a
  done
done

echo "# routes lst2grp_ms grp2lst_ms lst2grp_text_ms grp2lst_text_ms" > "$data"
echo "1 ${one_ms[lst2grp]} ${one_ms[grp2lst]} ${one_ms[lst2grp]} ${one_ms[grp2lst]}" >> "$data"
for count in 1000 10000 100000; do
  echo "$count ${compiled_ms[lst2grp-$count]} ${compiled_ms[grp2lst-$count]}" \
    "${text_ms[lst2grp-$count]} ${text_ms[grp2lst-$count]}" >> "$data"
done
