#!/bin/sh
# Runs both gateways on the sample messages under examples/, with the sample
# configurations and a stand-in that shows what would be posted or mailed;
# then listgate on one configuration and one article.
# Usage: examples/demo.sh BIN_DIR   (the directory holding lst2grp, grp2lst
# and listgate)
set -eu
bin=$(cd "$1" && pwd)
examples=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin" "$scratch/work"
cp "$bin/lst2grp" "$bin/grp2lst" "$bin/listgate" "$scratch/bin/"
cp "$examples/show-handoff" "$scratch/bin/post-news"
cp "$examples/show-handoff" "$scratch/bin/deliver-mail"
# The sample configurations, with the real posting and delivery commands
# replaced by the stand-ins.
grep -iv '^ *msg2echo' "$examples/lst2grp.cfg" > "$scratch/bin/lst2grp.cfg"
echo "Msg2Echo $scratch/bin/post-news" >> "$scratch/bin/lst2grp.cfg"
grep -iv '^ *rmail' "$examples/grp2lst.cfg" > "$scratch/bin/grp2lst.cfg"
echo "RMail $scratch/bin/deliver-mail" >> "$scratch/bin/grp2lst.cfg"

run() {
  program=$1 message=$2
  printf '\n$ %s < %s\n' "$program" "${message#"$examples"/}"
  status=0
  (cd "$scratch/work" && "$scratch/bin/$program" < "$message") || status=$?
  printf '    exit status: %s\n' "$status"
}

echo "lst2grp: mailing list messages become news articles"
for message in "$examples"/messages/*.eml; do run lst2grp "$message"; done
echo
echo "grp2lst: news articles go to the list their group is routed to"
for article in "$examples"/articles/*.news; do run grp2lst "$article"; done

echo
echo "listgate: what a gateway makes of its configuration and of a message, nothing run"
# As the installed lst2grp would read it: the one found on PATH.
printf '\n$ listgate check lst2grp\n'
status=0
PATH="$scratch/bin:$PATH" "$scratch/bin/listgate" check lst2grp || status=$?
printf '    exit status: %s\n' "$status"
printf '\n$ listgate explain grp2lst -c grp2lst.cfg < articles/misc-test.news\n'
status=0
"$scratch/bin/listgate" explain grp2lst -c "$scratch/bin/grp2lst.cfg" \
  < "$examples/articles/misc-test.news" || status=$?
printf '    exit status: %s\n' "$status"
