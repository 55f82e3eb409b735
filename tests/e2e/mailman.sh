# shellcheck shell=bash disable=SC2154  # the run's variables: run.sh
# make e2e's second list manager: a Mailman 3 list beside the mlmmj one, from
# Debian's mailman3, wired as docs/WIRING.md's "The list: Mailman 3" says.  Sourced
# by run.sh, whose helpers it uses; its hooks: configure_mailman (before
# Postfix starts), check_mailman (a chain of its own), stop_mailman (when the
# run ends).
#
#   a. the gateway's address subscribes by mail; Mailman's own mail to it (the
#      confirmation request, the command results, the welcome, a bounce
#      probe) is never posted
#   b. a member's post -> Postfix -> LMTP -> Mailman -> lst2grp -> the group
#      once, with Mailman's List-Id, tag stripped, footer kept, From munged
#      for DMARC; each member once; a MIME post's footer a part of its own
#   c. an article -> grp2lst -> Mailman, let through by the list's nonmember
#      rule for the gateway's Sender -> each member once; Mailman's copy back
#      at lst2grp's pipe is filed as a loop
#   d. a non-member's post, held by Mailman, is never posted
#
# This Mailman is the run's own: its configuration, its SQLite database and
# its queues under $root/mailman, its LMTP and REST ports other than the
# Debian service's (8024, 8001), its runners started and stopped by the run.
# The system's mailman3 service, running or not, and /var/lib/mailman3 are
# left alone.  Its runners run in a mount namespace of their own whose
# /etc/resolv.conf names 127.0.0.1, where no name server listens: Mailman
# looks up the DMARC policy of each poster's domain, which would otherwise
# go to the host's name server.

mm_root=$root/mailman
mm_cfg=$mm_root/mailman.cfg
mm_domain=lists.e2e.test
mm_list=roses@$mm_domain
mm_list_id=roses.$mm_domain
mm_group=e2e.roses
mm_spool=/var/spool/news/articles/e2e/roses
# The address that Mailman delivers the list's mail to, piped to lst2grp.
mm_gateway=roses-news@$list_domain
mm_owner=rose-keeper@$list_domain
mm_owner_mailbox=$root/mail/rose-keeper
erin_mailbox=$root/mail/erin
frank_mailbox=$root/mail/frank
mm_lmtp_port=8124
mm_rest_port=8101
mm_rest_user=listgate-e2e
mm_rest_password=e2e-$RANDOM-$RANDOM
mm_started=no

# as_mailman ARGUMENT...: Mailman's command line on the run's configuration,
# as Debian's list user, in the namespace without a name server.
as_mailman() {
  unshare --mount --propagation private sh -c \
    'mount --bind "$0" /etc/resolv.conf && path=$1 && shift &&
      exec runuser -u list -- env PYTHONPATH="$path" "$@"' \
    "$mm_root/resolv.conf" "$mm_root" /usr/bin/mailman -C "$mm_cfg" "$@"
}

# mm_rest METHOD PATH [NAME=VALUE...]: a call of Mailman's REST API; prints
# the answer.
mm_rest() {
  local method=$1 path=$2 field args=()
  shift 2
  for field; do args+=(--data-urlencode "$field"); done
  curl -sS -f --max-time 30 -u "$mm_rest_user:$mm_rest_password" -X "$method" "${args[@]}" \
    "http://127.0.0.1:$mm_rest_port/3.1/$path"
}
# mm_json EXPRESSION: EXPRESSION of the JSON object `j` on standard input.
mm_json() { python3 -c "import json, sys; j = json.load(sys.stdin); print($1)"; }

# configure_mailman: Mailman's configuration, the list, Postfix's maps to it,
# the routes both ways, the members' mailboxes.
configure_mailman() {
  install -d -o list -g list -m 750 "$mm_root"
  echo 'nameserver 127.0.0.1' > "$mm_root/resolv.conf"
  # The suffixes that Mailman's DMARC check takes the organisational domain
  # from, offline.
  echo test > "$mm_root/public_suffix_list.dat"
  cp "$here/mailman_probe.py" "$mm_root/"
  install -o list -g list -m 640 /dev/null "$mm_cfg"
  cat > "$mm_cfg" << EOF
[mailman]
layout: e2e
site_owner: $mm_owner

[paths.e2e]
var_dir: $mm_root/var
bin_dir: /usr/lib/mailman3/bin
pid_file: $mm_root/var/master.pid

[database]
class: mailman.database.sqlite.SQLiteDatabase
url: sqlite:///\$DATA_DIR/mailman.db

[webservice]
hostname: 127.0.0.1
port: $mm_rest_port
admin_user: $mm_rest_user
admin_pass: $mm_rest_password

[mta]
incoming: mailman.mta.postfix.LMTP
outgoing: mailman.mta.deliver.deliver
lmtp_host: 127.0.0.1
lmtp_port: $mm_lmtp_port
smtp_host: 127.0.0.1
smtp_port: 25
configuration: python:mailman.config.postfix

[dmarc]
resolver_timeout: 1s
resolver_lifetime: 1s
org_domain_data_url: file://$mm_root/public_suffix_list.dat

# Mailman's own news gateway is not used: no runner for it.
[runner.nntp]
start: no
EOF
  local port
  for port in "$mm_lmtp_port" "$mm_rest_port"; do
    ! port_open "$port" || fail "127.0.0.1:$port is taken: the run's Mailman needs it"
  done
  # The list, with its owner; Mailman writes Postfix's maps for it
  # (var/data/postfix_lmtp, postfix_domains) and runs postmap.
  as_mailman create -o "$mm_owner" "$mm_list" > /dev/null ||
    fail "mailman create $mm_list failed"
  printf '%s\n' "Erin <erin@$list_domain>" "Frank <frank@$list_domain>" |
    as_mailman addmembers -W - "$mm_list" > /dev/null || fail "mailman addmembers failed"
  # Postfix hands the list's domain to Mailman over LMTP, as Mailman's
  # documentation for Postfix has it for a domain of the lists' own.
  local data=$mm_root/var/data transport relay
  transport=$(maps_without_ours transport_maps)
  relay=$(maps_without_ours relay_domains)
  postconf -e "transport_maps = ${transport:+$transport, }hash:$data/postfix_lmtp" \
    "relay_domains = ${relay:+$relay, }hash:$data/postfix_domains"

  printf '%s: %s\n' "${mm_gateway%@*}" "$(sed -n 's/^gardening-news: //p' "$root/postfix/aliases")" \
    erin "$erin_mailbox" frank "$frank_mailbox" "${mm_owner%@*}" "$mm_owner_mailbox" \
    >> "$root/postfix/aliases"
  postalias "$root/postfix/aliases"
  cat >> "$lst2grp_cfg" << EOF
; Mailman writes its List-Id on its own notices too (a welcome, a probe);
; only the list's posts carry its List-Post.
List <mailto:$mm_list> List-Post: $mm_group
EOF
  echo "List $mm_group $mm_list" >> "$prefix/etc/listgate/grp2lst.cfg"
  # The site's feed carries the Mailman list's group too.
  sed -i "/^# listgate-e2e begin/,/^# listgate-e2e end/ s|^\($site/$identity:!\*,[^:]*\):|\1,$mm_group:|" \
    /etc/news/newsfeeds
  grep -q "^$site/$identity:.*,$mm_group:" /etc/news/newsfeeds || fail "the feed does not name $mm_group"
}

mm_rest_answers() { mm_rest GET system/versions > /dev/null 2>&1; }

start_mailman() {
  unlocked as_mailman start > "$mm_root/start.log" 2>&1 || fail "mailman start: $(cat "$mm_root/start.log")"
  mm_started=yes
  wait_for 60 "Mailman's LMTP runner on 127.0.0.1:$mm_lmtp_port" port_open "$mm_lmtp_port"
  wait_for 60 "Mailman's REST API on 127.0.0.1:$mm_rest_port" mm_rest_answers
}

mm_master_pid() { cat "$mm_root/var/master.pid" 2> /dev/null; }
mm_stopped() { local pid; pid=$(mm_master_pid); [ -z "$pid" ] || ! kill -0 "$pid" 2> /dev/null; }

# stop_mailman STATUS: the run's runners stopped; after a failure, the end of
# Mailman's logs.
stop_mailman() {
  [ "$mm_started" = yes ] || return 0
  if [ "${1:-0}" -ne 0 ]; then
    local log
    for log in mailman smtp error; do
      [ -s "$mm_root/var/logs/$log.log" ] || continue
      echo "e2e: --- end of Mailman's $log.log" >&2
      tail -n 15 "$mm_root/var/logs/$log.log" >&2
    done
  fi
  as_mailman stop > /dev/null 2>&1
  local end=$((SECONDS + 60))
  until mm_stopped || ((SECONDS >= end)); do sleep 0.2; done
  mm_stopped || { echo "e2e: Mailman's master did not stop" >&2; kill "$(mm_master_pid)"; }
  mm_started=no
}

# ---------------------------------------------------------------- checks

mm_article_files() { grep -lF "Message-ID: <$1>" "$mm_spool"/* 2> /dev/null || true; }
mm_article_count() { mm_article_files "$1" | grep -c . || true; }
mm_article_arrived() { [ "$(mm_article_count "$1")" -ge 1 ]; }
mm_members_have() { mail_arrived "$1" "$erin_mailbox" && mail_arrived "$1" "$frank_mailbox"; }
mm_fed_to_list() { batch_done > /dev/null 2>&1 || true; mm_members_have "$1"; }
mm_members_once() {
  expect_count "$2 in erin's mailbox" "$(mail_count "$1" "$erin_mailbox")" 1
  expect_count "$2 in frank's mailbox" "$(mail_count "$1" "$frank_mailbox")" 1
}

# mm_gateway_mail: the Message-IDs of the mails that Postfix gave the pipe of
# the Mailman list's gateway address.
mm_gateway_mail() {
  local qid
  for qid in $(sed -n "s/.* \([0-9A-F]*\): to=<$mm_gateway>.* status=\(sent\|deferred\|bounced\).*/\1/p" \
                 "$mail_log" | sort -u); do
    sed -n "s/.* $qid: message-id=<\(.*\)>\$/\1/p" "$mail_log"
  done
}
mm_is_member() {
  mm_rest GET "lists/$mm_list_id/roster/member" | grep -F "\"email\": \"$1\"" > /dev/null
}
# mm_filed_from PATTERN: the file of the last filed message whose From
# matches.
mm_filed_from() { grep -lE "^From: .*$1" "$refused_dir"/* 2> /dev/null | tail -n 1; }
mm_confirmation_filed() { [ -n "$(mm_filed_from "roses-confirm\\+")" ]; }
# mm_filed_subject PATTERN: a filed message's Subject matches.
mm_filed_subject() { grep -qE "^Subject: $1" "$refused_dir"/* 2> /dev/null; }
mm_held() { mm_rest GET "lists/$mm_list_id/held" | grep -F "\"message_id\": \"<$1>\"" > /dev/null; }

# mm_settings: the list set up as README says, by Mailman's REST API: From
# munged for DMARC on every post, and the gateway's Sender a nonmember whose
# posts are accepted.
mm_settings() {
  mm_rest PATCH "lists/$mm_list_id/config" dmarc_mitigate_action=munge_from \
    dmarc_mitigate_unconditionally=true > /dev/null || fail "REST: the list's DMARC settings"
  local config
  config=$(mm_rest GET "lists/$mm_list_id/config") || fail "REST: the list's settings"
  local key
  for key in gateway_to_news gateway_to_mail; do
    [ "$(mm_json "j['$key']" <<< "$config")" = False ] || fail "the list's $key is on"
  done
  mm_rest POST members "list_id=$mm_list_id" "subscriber=$gateway" role=nonmember > /dev/null ||
    fail "REST: the gateway's Sender as a nonmember"
  local member
  member=$(mm_rest GET "lists/$mm_list_id/roster/nonmember" |
    mm_json "[e['self_link'] for e in j['entries'] if e['email'] == '$gateway'][0]") ||
    fail "REST: no nonmember $gateway"
  mm_rest PATCH "members/${member##*/}" moderation_action=accept > /dev/null ||
    fail "REST: the nonmember's moderation action"
}

# a. The gateway's address subscribes by mail; each mail that Mailman sends
# it on its own is filed by lst2grp, none posted.
check_mailman_subscription() {
  local request=$root/mm-request.eml file token id
  printf 'From: %s\nTo: %s\nSubject: subscribe\nMessage-ID: <e2e-mm-join-%s@e2e.test>\n\n' \
    "$mm_gateway" "roses-join@$mm_domain" "$run_id" > "$request"
  send_mail "$mm_gateway" "roses-join@$mm_domain" "$request" || fail "Postfix did not take the join request"
  wait_for 60 "Mailman's confirmation request at lst2grp's pipe" mm_confirmation_filed
  file=$(mm_filed_from "roses-confirm\\+")
  token=$(sed -n 's/^From: .*roses-confirm+\([0-9a-f]*\)@.*/\1/p' "$file" | head -n 1)
  [ -n "$token" ] || fail "no token in Mailman's confirmation request:"$'\n'"$(cat "$file")"
  printf 'From: %s\nTo: %s\nSubject: Re: confirm\nMessage-ID: <e2e-mm-confirm-%s@e2e.test>\n\n' \
    "$mm_gateway" "roses-confirm+$token@$mm_domain" "$run_id" > "$request"
  send_mail "$mm_gateway" "roses-confirm+$token@$mm_domain" "$request" ||
    fail "Postfix did not take the confirmation"
  wait_for 60 "the gateway's address among the list's members" mm_is_member "$mm_gateway"
  wait_for 60 "Mailman's welcome at lst2grp's pipe" mm_filed_subject 'Welcome to the "Roses" mailing list'
  # A bounce probe, as Mailman sends one when the address's bounces add up.
  as_mailman shell -l "$mm_list" -r mailman_probe.send "$mm_gateway" > /dev/null ||
    fail "mailman shell: no probe sent"
  wait_for 60 "Mailman's probe at lst2grp's pipe" mm_filed_subject 'Roses mailing list probe message'
  for id in $(mm_gateway_mail); do
    delivered_at_once "$id" "$mm_gateway" "Mailman's mail <$id>"
    expect_count "article of Mailman's mail <$id>" "$(mm_article_count "$id")" 0
    message_filed "$id" || fail "Mailman's mail <$id> is not in $refused_dir"
    say "    <$id> $(grep -m 1 '^Subject: ' "$(filed_as "$id")"): filed," \
      "$(sed -n 's/^Reason: //p' "$(filed_as "$id")")"
  done
}

# check_mm_message MESSAGE WHAT SUBJECT NAME ADDRESS LINE: an article or a
# member's copy as Mailman made it: its From munged to the list's address,
# the author's in Reply-To, the list's List-Id and List-Post, its footer.
check_mm_message() {
  has_line "$1" "Subject: $3" "$2"
  has_line "$1" "From: $4 via Roses <$mm_list>" "$2"
  has_line "$1" "Reply-To: $4 <$5>" "$2"
  has_line "$1" "List-Id: <$mm_list_id>" "$2"
  has_line "$1" "List-Post: <mailto:$mm_list>" "$2"
  has_line "$1" "$6" "$2"
  has_line "$1" "Roses mailing list -- $mm_list" "$2"
}

# b. A member's post: once in the group, once with each member.
mm_post_id="e2e-mm-post-$run_id@e2e.test"
check_mailman_post() {
  local id=$mm_post_id file=$root/mm-post.eml article mailbox
  printf 'From: Erin <erin@%s>\nTo: Roses <%s>\nSubject: Pruning\nMessage-ID: <%s>\nDate: %s\n\nPrune them in March.\n' \
    "$list_domain" "$mm_list" "$id" "$(date -R)" > "$file"
  send_mail "erin@$list_domain" "$mm_list" "$file" || fail "Postfix did not take Erin's post"
  wait_for 60 "the article of Erin's post in $mm_spool" mm_article_arrived "$id"
  wait_for 60 "the list's copies of Erin's post" mm_members_have "$id"
  wait_for 60 "end of delivery of Erin's post" mail_settled "$id"
  expect_count "article of Erin's post" "$(mm_article_count "$id")" 1
  article=$(tr -d '\r' < "$(mm_article_files "$id")")
  has_line "$article" "Newsgroups: $mm_group" "article of Erin's post"
  check_mm_message "$article" "article of Erin's post" Pruning Erin "erin@$list_domain" \
    "Prune them in March."
  lacks_line "$article" '^(Subject: \[|Received:|To:|Delivered-To:|Return-Path:)' \
    "article of Erin's post"
  grep -q "^Path: .*!$identity!" <<< "$article" || fail "article of Erin's post: no $identity in Path"
  mm_members_once "$id" "the list's copy of Erin's post"
  for mailbox in "$erin_mailbox" "$frank_mailbox"; do
    check_mm_message "$(mail_text "$id" "$mailbox")" "the list's copy of Erin's post in $mailbox" \
      "[Roses] Pruning" Erin "erin@$list_domain" "Prune them in March."
  done
  delivered_at_once "$id" "$mm_gateway" "Erin's post"
  check_mailman_mime_post
}

# A MIME post: Mailman makes it multipart/mixed, the post's part first, its
# footer a part of its own; so does the article.
check_mailman_mime_post() {
  local id="e2e-mm-mime-$run_id@e2e.test" file=$root/mm-mime.eml article
  cat > "$file" << EOF
From: Frank <frank@$list_domain>
To: $mm_list
Subject: Climbers
Message-ID: <$id>
Date: $(date -R)
MIME-Version: 1.0
Content-Type: multipart/alternative; boundary="b1"

--b1
Content-Type: text/plain; charset=us-ascii

Tie them in loosely.
--b1
Content-Type: text/html; charset=us-ascii

<p>Tie them in loosely.</p>
--b1--
EOF
  send_mail "frank@$list_domain" "$mm_list" "$file" || fail "Postfix did not take Frank's MIME post"
  wait_for 60 "the article of Frank's MIME post in $mm_spool" mm_article_arrived "$id"
  wait_for 60 "the list's copies of Frank's MIME post" mm_members_have "$id"
  wait_for 60 "end of delivery of Frank's MIME post" mail_settled "$id"
  expect_count "article of Frank's MIME post" "$(mm_article_count "$id")" 1
  mm_members_once "$id" "the list's copy of Frank's MIME post"
  article=$(tr -d '\r' < "$(mm_article_files "$id")")
  grep -qE '^Content-Type: multipart/mixed;' <<< "$article" ||
    fail "article of Frank's MIME post: not multipart/mixed:"$'\n'"$article"
  has_line "$article" 'Content-Type: multipart/alternative; boundary="b1"' "article of Frank's MIME post"
  has_line "$article" "<p>Tie them in loosely.</p>" "article of Frank's MIME post"
  has_line "$article" "Roses mailing list -- $mm_list" "article of Frank's MIME post"
  has_line "$article" "Subject: Climbers" "article of Frank's MIME post"
}

# c. An article: through Mailman to each member once; the gateway's copy
# filed as a loop.
check_mailman_article() {
  local id="e2e-mm-article-$run_id@e2e.test" mailbox mail said
  printf 'From: Carol <carol@e2e.test>\nNewsgroups: %s\nSubject: Rose hips\nMessage-ID: <%s>\n\nLeave the last flowers on.\n' \
    "$mm_group" "$id" | "$newsbin/inews" -h
  wait_for 60 "the list's copies of the article" mm_fed_to_list "$id"
  wait_for 60 "end of delivery of the article" mail_settled "$id"
  mm_members_once "$id" "the list's copy of the article"
  for mailbox in "$erin_mailbox" "$frank_mailbox"; do
    mail=$(mail_text "$id" "$mailbox")
    check_mm_message "$mail" "the list's copy of the article in $mailbox" "[Roses] Rose hips" Carol \
      carol@e2e.test "Leave the last flowers on."
    has_line "$mail" "Sender: $gateway" "the list's copy of the article in $mailbox"
    lacks_line "$mail" '^(Newsgroups|Path|Xref|Injection-Info|NNTP-Posting-Host):' \
      "the list's copy of the article in $mailbox"
  done
  wait_for 30 "lst2grp's loop line for the list's copy of the article" \
    grep -qE "lst2grp\[[0-9]+\]: message-id=<$id> .* handoff=filed status=0 filed=refused/[^ ]* reason=loop: " \
    /var/log/mail.log
  delivered_at_once "$id" "$mm_gateway" "the list's copy of the article"
  batch_done || fail "the feed left articles pending"
  expect_count "the article in the group" "$(mm_article_count "$id")" 1
  mm_members_once "$id" "the list's copy of the article, the feed done"
  mm_members_once "$mm_post_id" "the list's copy of Erin's post, the feed done"
  # The article of Erin's post, given to grp2lst (which the feed leaves out
  # by its Path), is not mailed: Mailman's headers leave lst2grp's mark.
  local status=0 out
  out=$(as_news "cd $root/grp2lst && $prefix/bin/grp2lst $(mm_article_files "$mm_post_id")" 2>&1) ||
    status=$?
  [ "$status" -eq 255 ] || fail "grp2lst on the article of Erin's post: status $status: $out"
  grep -q "': loop: " <<< "$out" || fail "grp2lst on the article of Erin's post did not say loop: $out"
  mm_members_once "$mm_post_id" "the list's copy of Erin's post, its article fed back"
  said=$(message_status "$id" "the article")
  status_says "$said" "^grp2lst [^ ]+ mailed newsgroup=$mm_group address=$mm_list status=0\$" \
    "no mailing of the article"
  status_says "$said" "^lst2grp [^ ]+ loop .*status=0; filed as $refused_dir/[^;]*; loop: " \
    "no loop of the article"
}

# d. A non-member's post: held by Mailman for the owner, never at lst2grp's
# pipe, never posted.
check_mailman_held() {
  local id="e2e-mm-held-$run_id@e2e.test" file=$root/mm-held.eml
  printf 'From: Dan <dan@%s>\nTo: %s\nSubject: Cheap roses\nMessage-ID: <%s>\nDate: %s\n\nBuy now.\n' \
    "$list_domain" "$mm_list" "$id" "$(date -R)" > "$file"
  send_mail "dan@$list_domain" "$mm_list" "$file" || fail "Postfix did not take Dan's post"
  wait_for 60 "Mailman holding Dan's post" mm_held "$id"
  wait_for 60 "the owner's notice of Dan's post" grep -qs "Cheap roses" "$mm_owner_mailbox"
  wait_for 60 "end of delivery of Dan's post" mail_settled "$id"
  ! mm_gateway_mail | grep -xF "$id" > /dev/null || fail "Dan's post reached lst2grp's pipe"
  expect_count "article of Dan's post" "$(mm_article_count "$id")" 0
  expect_count "Dan's post in erin's mailbox" "$(mail_count "$id" "$erin_mailbox")" 0
}

check_mailman() {
  start_mailman
  if ! grep -q "^$mm_group " /var/lib/news/active; then
    rm -rf "$mm_spool"
    "$newsbin/ctlinnd" -s newgroup "$mm_group" y e2e > /dev/null
  fi
  "$newsbin/ctlinnd" -s reload newsfeeds e2e > /dev/null
  mm_settings
  say "  a. the gateway's address subscribed by mail; Mailman's own mail to it never posted"
  check_mailman_subscription
  say "  b. a member's post: SMTP -> Postfix -> LMTP -> Mailman -> lst2grp -> the group, and each member"
  check_mailman_post
  say "  c. an article: INN -> grp2lst -> Mailman -> each member; Mailman's copy filed as a loop"
  check_mailman_article
  say "  d. a non-member's post: held by Mailman, never posted"
  check_mailman_held
}
