#!/bin/sh
# Runs both gateways on the sample messages under examples/, with the sample
# configurations and a stand-in that shows what would be posted or mailed.
# Usage: examples/demo.sh BIN_DIR   (the directory holding lst2grp and grp2lst)
set -eu
bin=$(cd "$1" && pwd)
examples=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin" "$scratch/work"
cp "$bin/lst2grp" "$bin/grp2lst" "$scratch/bin/"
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
