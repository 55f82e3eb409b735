#!/usr/bin/env bash
# Both gateways under a real Postfix and a real INN, installed from Debian's
# packages and wired up as README.md's "Wiring it up" says, on 127.0.0.1
# only.  Run as root on Debian 12: make e2e (or tests/e2e/run.sh BUILD_DIR).
#
# Chains, each checked by the content of what arrives:
#   1. mail over SMTP -> alias pipe -> lst2grp -> inews -> article in the group
#   2. article posted to the group -> file feed -> grp2lst -> sendmail -> mail
#      in the list's mailbox
#   3. with INN stopped the mail of chain 1 is deferred by Postfix, not lost;
#      after INN starts and the queue is flushed the article arrives once
#   4. list and group joined both ways: nothing comes back or goes round
#   6. refusals and mends: a mail without Subject posted as "(no subject)",
#      one for a moderated group posted with the helper's Approved, one
#      with an unusable From, one with a Control field and one that no
#      route matches filed with the reason (and the last posted again from
#      there); none stays queued
#   7. the mails under tests/corpus/, each with a fresh Message-ID and Date,
#      mailed to the list: each is in the group or filed, none queued
#
# The daemons that this script starts are stopped when it ends, however it
# ends; one that ran before it is left running, with this configuration.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "e2e: must run as root" >&2; exit 1; }

root=/var/lib/listgate-e2e        # installed gateways, their directories
prefix=$root/prefix
group=e2e.gardening
list=gardening@localhost
site=gardening-list
identity=listgate
newsbin=/usr/lib/news/bin
group_spool=/var/spool/news/articles/e2e/gardening
mailbox=$root/mail/gardening
mail_log=/var/log/listgate-e2e-mail.log
run_id=$(date +%s).$$

say() { printf 'e2e: %s\n' "$*"; }
fail() { printf 'e2e: FAIL: %s\n' "$*" >&2; exit 1; }

# wait_for SECONDS WHAT COMMAND...: runs COMMAND until it succeeds.
wait_for() {
  local limit=$1 what=$2
  shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < end)) || fail "no $what within ${limit}s"
    sleep 0.2
  done
}

as_news() { su news -s /bin/sh -c "$1"; }
innd_running() { pgrep -x innd > /dev/null; }
postfix_running() { postfix status > /dev/null 2>&1; }
port_open() { (exec 3<> "/dev/tcp/127.0.0.1/$1") 2> /dev/null; }
innd_ready() { port_open 119 && "$newsbin/ctlinnd" -s -t 5 mode > /dev/null 2>&1; }
innd_stopped() { ! innd_running; }
postfix_stopped() { ! postfix_running; }

# ---------------------------------------------------------------- packages

package_missing() {
  local package
  for package; do
    dpkg-query -W -f '${Status}\n' "$package" 2> /dev/null | grep -q 'install ok installed' ||
      echo "$package"
  done
}

apt_install() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 "$@" \
    < /dev/null
}

# set_inn_conf KEY VALUE: sets a key of inn.conf, commented out or not.
set_inn_conf() {
  local file=/etc/news/inn.conf
  if grep -qE "^#?$1:" "$file"; then
    sed -i -E "s|^#?$1:.*|$1: $2|" "$file"
  else
    echo "$1: $2" >> "$file"
  fi
}

install_packages() {
  local missing
  missing=$(package_missing postfix inn2-inews inn2 python3 rsyslog)
  if [ -n "$missing" ]; then
    say "installing $(echo $missing)"
    local try
    for try in 1 2 3 4 5; do
      apt-get update -qq < /dev/null && break
      [ "$try" -lt 5 ] || fail "apt-get update failed"
      sleep 5
    done
    debconf-set-selections <<'EOF'
postfix postfix/main_mailer_type select Local only
postfix postfix/mailname string e2e.test
EOF
    # inn2 takes the MTA that is there, and its set-up fails on a host name
    # without a domain unless inn.conf names one first.
    apt_install postfix inn2-inews python3 rsyslog
  fi
  set_inn_conf domain e2e.test
  set_inn_conf pathhost news.e2e.test
  set_inn_conf bindaddress 127.0.0.1
  set_inn_conf server 127.0.0.1
  [ -z "$(package_missing inn2)" ] || apt_install inn2
}

# ---------------------------------------------------------------- daemons

postfix_was_running=no
innd_was_running=no
syslog_started=no

# The gateways log through /dev/log: a host without a system logger gets
# rsyslog for the run, which writes facility mail to /var/log/mail.log.
start_syslog() {
  [ -S /dev/log ] && return 0
  rsyslogd
  syslog_started=yes
  wait_for 30 "the system logger at /dev/log" test -S /dev/log
}

stop_syslog() {
  [ "$syslog_started" = yes ] || return 0
  kill "$(cat /run/rsyslogd.pid)" 2> /dev/null
}

stop_innd() {
  innd_running || return 0
  /etc/init.d/inn2 stop > /dev/null
  wait_for 60 "end of innd" innd_stopped
}

start_innd() {
  /etc/init.d/inn2 start > /dev/null
  wait_for 60 "innd answering on 127.0.0.1:119" innd_ready
}

stop_postfix() {
  postfix_running || return 0
  /etc/init.d/postfix stop > /dev/null
  wait_for 60 "end of postfix" postfix_stopped
}

start_postfix() {
  /etc/init.d/postfix start > /dev/null
  wait_for 60 "postfix answering on 127.0.0.1:25" port_open 25
}

finish() {
  local status=$?
  trap - EXIT
  set +e
  if [ "$status" -ne 0 ]; then
    echo "e2e: --- end of $mail_log" >&2
    tail -n 30 "$mail_log" >&2 2> /dev/null
    echo "e2e: --- end of /var/log/news/news.notice" >&2
    tail -n 15 /var/log/news/news.notice >&2 2> /dev/null
  fi
  [ "$innd_was_running" = yes ] || stop_innd
  [ "$postfix_was_running" = yes ] || stop_postfix
  stop_syslog
  if [ "$status" -eq 0 ]; then say "all chains passed"; else say "failed"; fi
  exit "$status"
}

# ---------------------------------------------------------------- set-up

configure() {
  rm -rf "$root"
  mkdir -p "$root"
  chmod 755 "$root"
  # make uninstall goes by the list of files of the last install: keep the
  # user's.
  local manifest=$build/install_manifest.txt saved=
  if [ -e "$manifest" ]; then
    saved=$(mktemp)
    cp "$manifest" "$saved"
  fi
  cmake --install "$build" --prefix "$prefix" > /dev/null
  if [ -n "$saved" ]; then mv "$saved" "$manifest"; else rm -f "$manifest"; fi
  install -d -o news -g news -m 700 "$root/lst2grp" "$root/grp2lst" "$root/mail"
  install -d -o news -g news -m 755 "$root/postfix"

  cat > "$prefix/etc/listgate/lst2grp.cfg" << EOF
; Postfix writes the address that it delivered to in Delivered-To, also for
; a mail that grp2lst sent, which has lost its To line.
List gardening-news@ Delivered-To: $group
ClearSubject Yes
Msg2Echo $prefix/libexec/listgate/lst2grp-inews $identity
Log syslog
EOF
  cat > "$prefix/etc/listgate/grp2lst.cfg" << EOF
List $group $list
RMail /usr/sbin/sendmail -oi -f gardening-owner@localhost
Log syslog
EOF

  # The list, sending a copy to each of its members: a mailbox, and the
  # gateway's own address.  A virtual alias gives the mail one recipient for
  # each, so that a retry of the gateway's pipe does not deliver to the
  # mailbox again (a local alias would expand within one delivery).  The
  # local alias file belongs to news, so Postfix runs the pipe as news.
  echo "$list gardening-members@localhost, gardening-news@localhost" > "$root/postfix/virtual"
  postmap "$root/postfix/virtual"
  cat > "$root/postfix/aliases" << EOF
gardening-members: $mailbox
gardening-news: "|cd $root/lst2grp && exec $prefix/bin/lst2grp"
gardening-owner: root
EOF
  chown news:news "$root/postfix/aliases"
  postalias "$root/postfix/aliases"
  postconf -e \
    "inet_interfaces = loopback-only" \
    "inet_protocols = ipv4" \
    "myhostname = e2e.test" \
    "mydestination = e2e.test, localhost" \
    "alias_maps = hash:/etc/aliases, hash:$root/postfix/aliases" \
    "virtual_alias_maps = hash:$root/postfix/virtual" \
    "alias_database = hash:/etc/aliases" \
    "maillog_file = $mail_log"
  [ -e /etc/aliases.db ] || newaliases

  # Articles that lst2grp posted carry its identity in their Path, and the
  # feed leaves them out.
  sed -i '/^# listgate-e2e begin/,/^# listgate-e2e end/d' /etc/news/newsfeeds
  cat >> /etc/news/newsfeeds << EOF
# listgate-e2e begin
$site/$identity:!*,$group:Tf,Wn:
# listgate-e2e end
EOF
  rm -f "/var/spool/news/outgoing/$site" "/var/spool/news/outgoing/$site.grp2lst"
}

# ---------------------------------------------------------------- checks

# article_files MESSAGE-ID: the group's articles with that Message-ID.
article_files() { grep -lF "Message-ID: <$1>" "$group_spool"/* 2> /dev/null || true; }
article_count() { article_files "$1" | grep -c . || true; }
article_arrived() { [ "$(article_count "$1")" -ge 1 ]; }
mail_count() {
  local count
  count=$(grep -cF "Message-ID: <$1>" "$mailbox" 2> /dev/null || true)
  echo "${count:-0}"
}
mail_arrived() { [ "$(mail_count "$1")" -ge 1 ]; }
# The header and body of the mail with that Message-ID in the mailbox.
mail_text() {
  awk -v id="Message-ID: <$1>" '
    /^From / { if (found) exit; text = "" }
    { text = text $0 "\n" }
    index($0, id) == 1 { found = 1 }
    END { if (found) printf "%s", text }' "$mailbox"
}
# queue_ids MESSAGE-ID: the ids that Postfix gave the mail, and the mails
# into which it resubmitted an alias's expansion.
queue_ids() { sed -n "s/.* \([0-9A-F]*\): message-id=<$1>.*/\1/p" "$mail_log"; }
# mail_settled MESSAGE-ID: Postfix has done with every one of them.  A mail
# that an alias expanded into is logged before the first one is removed.
mail_settled() {
  local qid seen=no
  for qid in $(queue_ids "$1"); do
    seen=yes
    grep -q " $qid: removed" "$mail_log" || return 1
  done
  [ "$seen" = yes ]
}
mail_queued() {
  local qid queue
  queue=$(postqueue -j)
  for qid in $(queue_ids "$1"); do
    grep -q "\"queue_id\": *\"$qid\"" <<< "$queue" && return 0
  done
  return 1
}
# gateway_log MESSAGE-ID: the log lines of the deliveries to lst2grp's pipe.
gateway_log() {
  local qid
  for qid in $(queue_ids "$1"); do grep " $qid: to=<gardening-news@" "$mail_log" || true; done
}
mail_deferred() { gateway_log "$1" | grep -q 'status=deferred'; }
batch_done() { as_news "$prefix/libexec/listgate/grp2lst-batch $site $root/grp2lst"; }
# fed_to_list MESSAGE-ID: runs the feed's batch, as cron would, until the
# article is in the list's mailbox.
fed_to_list() { batch_done > /dev/null 2>&1 || true; mail_arrived "$1"; }

# gateway_logged PROGRAM MESSAGE-ID: PROGRAM logged a run for it.
gateway_logged() { grep -E " $1\[[0-9]+\]: message-id=<$2> " /var/log/mail.log 2> /dev/null | grep -q 'status=0'; }

has_line() { grep -qxF -- "$2" <<< "$1" || fail "$3: no line '$2' in:"$'\n'"$1"; }
lacks_line() { ! grep -qE -- "$2" <<< "$1" || fail "$3: a line matches '$2' in:"$'\n'"$1"; }
expect_count() { [ "$2" -eq "$3" ] || fail "$1: $2 copies, not $3"; }

# send_list_mail NUMBER SUBJECT: a list message over SMTP; prints its id.
send_list_mail() {
  local id="e2e-$1-$run_id@e2e.test" file=$root/mail-$1.eml
  cat > "$file" << EOF
From: Ann <ann@e2e.test>
To: Gardening <$list>
Cc: Bob <bob@e2e.test>
Precedence: list
Subject: [garden] $2
Message-ID: <$id>
Date: $(date -R)

Sow them in March, $1.
EOF
  python3 "$here/smtp_send.py" 127.0.0.1 25 ann@e2e.test "$list" "$file" > /dev/null ||
    fail "Postfix did not take mail $1 over SMTP"
  echo "$id"
}

check_article_from_mail() {
  local id=$1 subject=$2 number=$3 article
  expect_count "article of mail $number" "$(article_count "$id")" 1
  article=$(tr -d '\r' < "$(article_files "$id")")
  has_line "$article" "Newsgroups: $group" "article of mail $number"
  has_line "$article" "Subject: $subject" "article of mail $number"
  has_line "$article" "From: Ann <ann@e2e.test>" "article of mail $number"
  has_line "$article" "Sow them in March, $number." "article of mail $number"
  lacks_line "$article" '^(From |Received:|To:|Cc:|Precedence:|Delivered-To:|X-Original-To:|Return-Path:)' \
    "article of mail $number"
  lacks_line "$article" '^Subject: \[' "article of mail $number"
  grep -q "^Path: .*!$identity!" <<< "$article" || fail "article of mail $number: no $identity in Path"
}

# ---------------------------------------------------------------- refusals

moderated_group=e2e.moderated
moderated_spool=/var/spool/news/articles/e2e/moderated
refused_dir=$root/lst2grp/refused
lst2grp_cfg=$prefix/etc/listgate/lst2grp.cfg

# configure_refusals: a gateway address for a moderated group, whose
# articles lst2grp-inews approves, and one that no route matches, both piped
# to lst2grp as the list's address is.
configure_refusals() {
  local helper pipe
  helper=$(posting_helper)
  cat >> "$lst2grp_cfg" << EOF
List moderated-news@ Delivered-To: $moderated_group
Msg2Echo $helper -a moderated-news@e2e.test $identity
EOF
  pipe=$(sed -n 's/^gardening-news: //p' "$root/postfix/aliases")
  printf 'moderated-news: %s\nstray-news: %s\n' "$pipe" "$pipe" >> "$root/postfix/aliases"
  postalias "$root/postfix/aliases"
}

# posting_helper: the program of the configuration's last Msg2Echo line.
posting_helper() { sed -n 's/^Msg2Echo \([^ ]*\) .*/\1/p' "$lst2grp_cfg" | tail -n 1; }

make_moderated_group() {
  if grep -q "^$moderated_group " /var/lib/news/active; then
    "$newsbin/ctlinnd" -s changegroup "$moderated_group" m > /dev/null
  else
    rm -rf "$moderated_spool"
    "$newsbin/ctlinnd" -s newgroup "$moderated_group" m e2e > /dev/null
  fi
}

# send_message NUMBER RECIPIENT HEADER-LINE...: a message of those header
# lines over SMTP; prints its id.
send_message() {
  local number=$1 recipient=$2 id="e2e-$1-$run_id@e2e.test" file=$root/mail-$1.eml
  shift 2
  printf '%s\n' "$@" "Message-ID: <$id>" "Date: $(date -R)" "" "Sow them in March, $number." > "$file"
  python3 "$here/smtp_send.py" 127.0.0.1 25 ann@e2e.test "$recipient" "$file" > /dev/null ||
    fail "Postfix did not take mail $number over SMTP"
  echo "$id"
}

moderated_article() { grep -lF "Message-ID: <$1>" "$moderated_spool"/* 2> /dev/null | head -n 1; }
moderated_arrived() { [ -n "$(moderated_article "$1")" ]; }
filed_as() { grep -lF "Message-ID: <$1>" "$refused_dir"/* 2> /dev/null | head -n 1; }
message_filed() { [ -n "$(filed_as "$1")" ]; }

# delivered_at_once MESSAGE-ID ADDRESS WHAT: Postfix handed the mail to the
# pipe of ADDRESS once, neither deferred nor bounced it, and holds nothing of
# it.
delivered_at_once() {
  local qid log=
  wait_for 60 "end of delivery of $3" mail_settled "$1"
  for qid in $(queue_ids "$1"); do log+=$(grep " $qid: to=<$2>" "$mail_log")$'\n'; done
  grep -q 'status=sent' <<< "$log" || fail "$3: not delivered to $2"
  ! grep -qE 'status=(deferred|bounced)' <<< "$log" || fail "$3: deferred or bounced:"$'\n'"$log"
  ! mail_queued "$1" || fail "$3: still in Postfix's queue"
}

check_refusals() {
  make_moderated_group
  local id6 id7 id8 id9 id10 article file helper out
  id6=$(send_message 6 "$list" "From: Ann <ann@e2e.test>" "To: Gardening <$list>")
  id7=$(send_message 7 "$list" "From: Ann <ann@localhost>" "To: Gardening <$list>" \
    "Subject: [garden] Frost cloth")
  id8=$(send_message 8 stray-news@localhost "From: Ann <ann@e2e.test>" "To: stray-news@localhost" \
    "Subject: Bulbs")
  id9=$(send_message 9 moderated-news@localhost "From: Ann <ann@e2e.test>" \
    "To: moderated-news@localhost" "Subject: Show dates")
  # A Control field in list mail would have inews carry the cancel out.
  id10=$(send_message 10 "$list" "From: Ann <ann@e2e.test>" "To: Gardening <$list>" \
    "Subject: cmsg cancel <$id1>" "Control: cancel <$id1>")

  wait_for 60 "article of mail 6 in $group_spool" article_arrived "$id6"
  article=$(tr -d '\r' < "$(article_files "$id6")")
  has_line "$article" "Subject: (no subject)" "article of mail 6"
  has_line "$article" "Sow them in March, 6." "article of mail 6"
  lacks_line "$(tr -d '\r' < "$(article_files "$id1")")" '^Approved:' "article of mail 1"

  wait_for 60 "article of mail 9 in $moderated_spool" moderated_arrived "$id9"
  article=$(tr -d '\r' < "$(moderated_article "$id9")")
  has_line "$article" "Newsgroups: $moderated_group" "article of mail 9"
  has_line "$article" "Approved: moderated-news@e2e.test" "article of mail 9"

  wait_for 60 "mail 7 in $refused_dir" message_filed "$id7"
  file=$(filed_as "$id7")
  has_line "$(cat "$file")" \
    "Reason: cannot send article to server: 441 Address in From header field not in Internet syntax" \
    "the file of mail 7"
  [ "$(stat -c %a "$file")" = 600 ] || fail "the file of mail 7: mode $(stat -c %a "$file")"
  wait_for 60 "mail 8 in $refused_dir" message_filed "$id8"
  has_line "$(cat "$(filed_as "$id8")")" \
    "Reason: no Newsgroups line: no route of lst2grp matched the message" "the file of mail 8"

  delivered_at_once "$id6" gardening-news@localhost "mail 6"
  delivered_at_once "$id7" gardening-news@localhost "mail 7"
  delivered_at_once "$id8" stray-news@localhost "mail 8"
  delivered_at_once "$id9" moderated-news@localhost "mail 9"
  wait_for 60 "mail 10 in $refused_dir" message_filed "$id10"
  has_line "$(cat "$(filed_as "$id10")")" "Reason: a Control field: a message from the list is not carried out as a control message" \
    "the file of mail 10"
  delivered_at_once "$id10" gardening-news@localhost "mail 10"
  article_arrived "$id1" || fail "the article of mail 1 is gone after mail 10"

  # Mail 8 mended by hand and posted again from its file, as README says.
  file=$(filed_as "$id8")
  sed -i "1,/^\$/ { /^\$/ a Newsgroups: $group
}" "$file"
  helper=$(posting_helper)
  out=$(as_news "cd $root/lst2grp && $helper -p refused/${file##*/} $identity" 2>&1) ||
    fail "mail 8 not posted again from $file: $out"
  article_arrived "$id8" || fail "mail 8 posted again: no article in $group_spool"
  [ ! -e "$file" ] || fail "mail 8 posted again: $file is left"
}

# check_corpus: each mail of tests/corpus/ mailed to the list, without its
# envelope line and with a Message-ID and Date of this run, reaches the
# group or the folder of refused messages at once.
check_corpus() {
  local message name id file outcome posted=0 filed=0
  for message in "$here"/../corpus/*.eml; do
    name=${message##*/}
    name=${name%.eml}
    id="e2e-corpus-$name-$run_id@e2e.test"
    file=$root/corpus-$name.eml
    LC_ALL=C awk -v id="$id" -v date="$(date -R)" '
      NR == 1 { print "Message-ID: <" id ">"; print "Date: " date; if (/^From /) next }
      !body && /^\r?$/ { body = 1 }
      !body && /^[^ \t]/ { name = tolower($0); sub(/:.*/, "", name); skip = (name ~ /^(message-id|date)$/) }
      body || !skip' "$message" > "$file"
    python3 "$here/smtp_send.py" 127.0.0.1 25 ann@e2e.test "$list" "$file" > /dev/null ||
      fail "Postfix did not take $name over SMTP"
    wait_for 60 "article or file of $name" corpus_settled "$id"
    delivered_at_once "$id" gardening-news@localhost "$name"
    if article_arrived "$id"; then
      outcome=posted posted=$((posted + 1))
    else
      outcome="filed: $(sed -n 's/^Reason: //p' "$(filed_as "$id")")" filed=$((filed + 1))
    fi
    say "  $name: $outcome"
  done
  say "  $posted posted, $filed filed"
}
corpus_settled() { article_arrived "$1" || message_filed "$1"; }

# ---------------------------------------------------------------- run

main() {
  if command -v postfix > /dev/null && postfix_running; then postfix_was_running=yes; fi
  if innd_running; then innd_was_running=yes; fi
  trap finish EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  install_packages
  start_syslog
  stop_postfix
  stop_innd
  configure
  configure_refusals
  : > "$mail_log"
  start_postfix
  start_innd
  # Articles left from an earlier installation would stand in the way of
  # the new group's article numbers.
  if ! grep -q "^$group " /var/lib/news/active; then
    rm -rf "$group_spool"
    "$newsbin/ctlinnd" -s newgroup "$group" y e2e > /dev/null
  fi
  "$newsbin/ctlinnd" -s reload newsfeeds e2e > /dev/null

  say "1: mail in: SMTP -> Postfix -> lst2grp -> inews -> INN"
  local id1
  id1=$(send_list_mail 1 "Early tomatoes")
  wait_for 60 "article of mail 1 in $group_spool" article_arrived "$id1"
  check_article_from_mail "$id1" "Early tomatoes" 1
  wait_for 30 "copy of mail 1 in the list's mailbox" mail_arrived "$id1"

  say "2: news in: INN -> file feed -> grp2lst -> sendmail -> mailbox"
  local id2="e2e-2-$run_id@e2e.test" mail
  printf 'From: Bob <bob@e2e.test>\nNewsgroups: %s\nSubject: Seed swap\nMessage-ID: <%s>\n\nBring seeds on Saturday.\n' \
    "$group" "$id2" | "$newsbin/inews" -h
  wait_for 60 "mail of article 2 in the list's mailbox" fed_to_list "$id2"
  mail=$(mail_text "$id2")
  has_line "$mail" "Subject: Seed swap" "mail of article 2"
  has_line "$mail" "From: Bob <bob@e2e.test>" "mail of article 2"
  has_line "$mail" "Bring seeds on Saturday." "mail of article 2"
  lacks_line "$mail" '^(Newsgroups|Distribution):' "mail of article 2"

  say "4: both ways: nothing is mailed back or posted again"
  wait_for 60 "end of delivery of mail 2" mail_settled "$id2"
  gateway_log "$id2" | grep -q 'status=sent' || fail "lst2grp's pipe did not take mail 2"
  ! gateway_log "$id2" | grep -qE 'status=(deferred|bounced)' ||
    fail "lst2grp's pipe did not take mail 2 at once"
  expect_count "article 2 in the group" "$(article_count "$id2")" 1
  expect_count "mail of article 2" "$(mail_count "$id2")" 1
  batch_done || fail "the feed left articles pending"
  expect_count "mail 1 in the list's mailbox" "$(mail_count "$id1")" 1

  say "3: failure: INN stopped -> mail deferred -> INN started -> article once"
  stop_innd
  local id3
  id3=$(send_list_mail 3 "Late frost")
  wait_for 60 "deferral of mail 3" mail_deferred "$id3"
  gateway_log "$id3" | grep -q 'status=deferred.*news server was not reached' ||
    fail "mail 3 was not deferred for want of the news server"
  mail_queued "$id3" || fail "mail 3 is not in the queue"
  expect_count "article of mail 3 while INN is down" "$(article_count "$id3")" 0
  start_innd
  postqueue -f
  wait_for 60 "article of mail 3 after the flush" article_arrived "$id3"
  wait_for 60 "end of delivery of mail 3" mail_settled "$id3"
  check_article_from_mail "$id3" "Late frost" 3
  expect_count "mail 3 in the list's mailbox" "$(mail_count "$id3")" 1

  say "5: the gateways' lines in the system's log (/var/log/mail.log)"
  wait_for 30 "lst2grp's line for mail 1" gateway_logged lst2grp "$id1"
  wait_for 30 "grp2lst's line for article 2" gateway_logged grp2lst "$id2"
  grep -hE ' (lst2grp|grp2lst)\[[0-9]+\]: ' /var/log/mail.log | grep -F "$run_id" | sed 's/^/e2e:   /'

  say "6: refusals and mends: posted as (no subject), approved, filed with the reason, posted again"
  check_refusals

  say "7: the mails of tests/corpus/ to the list: each posted or filed, none left queued"
  check_corpus
}

main
