#!/bin/sh
# Shows both gateways on the sample messages under examples/: for each, what
# the gateway makes of it and why, line by line (listgate explain), then the
# gateway run on it, with a stand-in for the posting or delivery program that
# shows the command line it was given and what it read, and the exit status
# in words.
#
# It leaves DEMO_DIR behind: copies of the three programs beside the sample
# configurations, whose posting and delivery commands are the stand-ins (and
# lst2grp's folder for a message without a route DEMO_DIR/refused, and the
# journals DEMO_DIR/journal-GATEWAY), so
# that every command it prints runs again when pasted in the directory it was
# started from (each gateway reads the .cfg file beside its program file).
# Usage: examples/demo.sh BIN_DIR DEMO_DIR   (BIN_DIR holds lst2grp, grp2lst
# and listgate)
set -eu
bin=$1
demo=$2
examples=$(dirname "$0")

rm -rf "$demo"
mkdir -p "$demo"
cp "$bin/lst2grp" "$bin/grp2lst" "$bin/listgate" "$demo/"
cp "$examples/show-handoff" "$demo/post-news"
cp "$examples/show-handoff" "$demo/deliver-mail"
stand_ins=$(cd "$demo" && pwd)
# The sample configurations, with the stand-ins in place of their commands.
sample() {
  grep -iv "^ *$2" "$examples/$1.cfg"
  printf '; make demo: a stand-in that shows what it would have been given\n%s %s\n' \
    "$2" "$stand_ins/$3"
  printf '; make demo: the journal of the runs, here rather than where they run\n'
  printf 'Journal %s/journal-%s\n' "$stand_ins" "$1"
  printf '; make demo: a fully qualified name, which the host may not have\nGateway news.example.org\n'
}
{
  sample lst2grp Msg2Echo post-news
  printf '; make demo: a message that no route takes is filed here\nRefused %s/refused\n' \
    "$stand_ins"
} > "$demo/lst2grp.cfg"
sample grp2lst RMail deliver-mail > "$demo/grp2lst.cfg"

failed=0
# Prints COMMAND as a user would type it and runs it.
shown() {
  printf '\n$ %s\n' "$1"
  sh -c "$1"
}

# What became of MESSAGE in GATEWAY, in words, from its exit status and from
# whether a route took it.
outcome() {
  gateway=$1 status=$2 routed=$3
  case $gateway:$status:$routed in
    lst2grp:0:yes) words="posted, with the Newsgroups line of its route" ;;
    lst2grp:0:no) words="not posted but filed, since no route matched, in the file that the \
line above names, for the administrator to read" ;;
    grp2lst:0:yes) words="mailed to the list of its newsgroup" ;;
    grp2lst:255:no) words="no route for its newsgroup: nothing was mailed" ;;
    *) words="not passed on"; failed=1 ;;
  esac
  printf 'exit status %s: %s\n' "$status" "$words" | fold -s -w 79 | sed 's/ *$//'
}

# The gateway on one sample: why, what came out, how it ended.
demonstrate() {
  gateway=$1 message=$2 about=$3
  printf '\n== %s, %s: %s\n' "$gateway" "${message#"$examples"/}" "$about"
  explanation=$(shown "$demo/listgate explain $gateway -c $demo/$gateway.cfg < $message")
  printf '%s\n' "$explanation"
  routed=no
  case $explanation in *"
  routed by "*) routed=yes ;; esac
  status=0
  shown "$demo/$gateway < $message" || status=$?
  outcome "$gateway" "$status" "$routed"
}

echo "lst2grp: mailing list messages become news articles"
demonstrate lst2grp "$examples/messages/gardening.eml" "a post, routed by its List-Id"
demonstrate lst2grp "$examples/messages/gardening-reply.eml" \
  "a reply that quotes a forwarded header"
demonstrate lst2grp "$examples/messages/unknown-list.eml" "from a list with no route"
echo
echo "grp2lst: news articles go to the list their group is routed to"
demonstrate grp2lst "$examples/articles/local-gardening.news" "an article of a routed group"
demonstrate grp2lst "$examples/articles/misc-test.news" "an article of a group with no route"

echo
echo "listgate check: the routes and settings that a configuration gives"
shown "$demo/listgate check lst2grp $demo/lst2grp.cfg"
shown "$demo/listgate check grp2lst $demo/grp2lst.cfg"

cat <<EOF

Each command above runs again when pasted here: $demo holds the programs
beside the sample configurations, whose commands are the stand-ins. grp2lst
mails an article once: run again, it says that its journal holds it (remove
$demo/journal-grp2lst to start afresh). Edit $demo/lst2grp.cfg or
$demo/grp2lst.cfg to try a route of your own (make demo writes them
anew), for example:
  $demo/listgate check -v lst2grp $demo/lst2grp.cfg
  $demo/lst2grp < $examples/messages/gardening-reply.eml
EOF
exit "$failed"
