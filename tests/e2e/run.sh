#!/usr/bin/env bash
# Both gateways under a real Postfix, a real INN and a real list manager
# (mlmmj), and listgate pull from a second news server (public-inbox-nntpd),
# installed from Debian's packages and wired up as docs/WIRING.md says, on
# 127.0.0.1 only.  Run as root on Debian 12: make e2e
# (or tests/e2e/run.sh BUILD_DIR).
#
# Chains, each checked by the content of what arrives:
#   0. the gateway's address subscribes to the list by mail; the list
#      manager's own mail to it (confirmation, welcome, help) is not posted
#   1. a member's mail over SMTP -> the list -> alias pipe -> lst2grp ->
#      lst2grp-post over NNTP, STARTTLS and AUTHINFO -> article in the
#      group, and the list's copy for each member
#   2. article posted to the group -> file feed -> grp2lst ->
#      grp2lst-sendmail -> the list -> each member's mailbox
#   3. with INN stopped the mail of chain 1 is deferred by Postfix, not lost;
#      after INN starts and the queue is flushed the article arrives once
#   4. list and group joined both ways: nothing comes back or goes round;
#      the list's copy of an article is filed as a loop (log line, journal,
#      listgate status), and an article that lst2grp made is not mailed
#   5. the gateways' lines in the system's log
#   6. refusals and mends: a mail without Subject posted as "(no subject)",
#      one for a moderated group posted with the helper's Approved, one
#      with an unusable From and one that no route matches filed with the
#      reason (and the last posted again from there); one whose sender wrote
#      Newsgroups, Control (a cancel of an article that exists) and Approved
#      posted to the routed group alone, with them under X-Original-; none
#      stays queued
#   7. the mails under tests/corpus/, each with a fresh Message-ID and Date,
#      mailed to a gateway address past the list: each is in the group or
#      filed, none queued
#   8. a post from a non-member, held by the list, is never posted
#   9. a 10 MiB post passes intact
#  10. a burst of 200 posts all arrive once; the time it took is printed
#      beside that of the same posts fed straight to lst2grp-post
#  11. an article cross-posted to the group and to that of a second list
#      reaches the members of both lists once
#  12. lst2grp-post over implicit TLS (nnrpd on 563); a wrong password and
#      a certificate that is not the server's keep the message (75) with
#      the line that says the configuration is wrong
#  13. one mail sent to both lists, each gated to its group, with Gather:
#      the lists' two copies become one article in both groups, under the
#      mail's Message-ID
#  14. articles posted to a group that no feed carries, pulled by listgate
#      pull over STARTTLS and AUTHINFO -> grp2lst-sendmail -> the list: each
#      once in the list's archive and each member's mailbox; a second pull
#      mails nothing
#  15. a Mailman 3 list beside the mlmmj one, both ways (tests/e2e/mailman.sh;
#      E2E_ONLY=mailman runs the set-up and this chain alone)
#  16. the messages of a public-inbox inbox, pulled by listgate pull from
#      public-inbox-nntpd on a loopback port: each mailed once, its body
#      byte for byte; one that comes later alone, then none
#      (E2E_ONLY=public-inbox runs the set-up and this chain alone)
#  17. proof that the list sent it: the gateway is subscribed under its
#      secret address, and a forged mail with the list's List-Id sent over
#      SMTP straight to the gateway's plain address is filed; a message
#      signed with the run's DKIM key is posted, and the same with one body
#      byte changed is filed
#  18. the pulled group with the list's Filter, SpamAssassin's spamc against a
#      spamd of the run's own: a GTUBE article is filed as spam and journaled,
#      the article beside it mailed; with spamd stopped the next one waits
#  19. a stranger on the news side (tests/e2e/screening.sh): an unknown
#      poster's article held, the confirmation request in the poster's
#      mailbox, the reply through the alias releasing it to each member
#      once; a burst mailed up to the limit; an article cancelled within
#      its delay never mailed (E2E_ONLY=screening runs the set-up and this
#      chain alone)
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
# The list's domain is one that INN takes in a From line, as a real host's
# is: the list manager's own mail would be posted were it routed.
list_domain=e2e.test
list=gardening@$list_domain
list_id=gardening.e2e.test
gateway=gardening-news@$list_domain
# The list delivers to the gateway under a secret address extension, which
# lst2grp requires (RequireSecret); the plain address is the one that the
# gateway posts to the list from (grp2lst-sendmail's Sender line).
gateway_secret=$(openssl rand -hex 8 2> /dev/null || echo "s$RANDOM$RANDOM$RANDOM")
gateway_member=gardening-news+$gateway_secret@$list_domain
list_owner=gardening-owner@$list_domain
# The list manager runs as Debian's own user for it, in a directory of the
# run's own, owned by that user.
list_user=list
listdir=$root/mlmmj/gardening
site=gardening-list
identity=listgate
# The gateways' name: a fully qualified one, which the host's may not be.
gateway_name=gateway.e2e.test
newsbin=/usr/lib/news/bin
group_spool=/var/spool/news/articles/e2e/gardening
ann_mailbox=$root/mail/ann
bob_mailbox=$root/mail/bob
# A second list, open to all, whose group an article may be cross-posted to.
group2=e2e.birding
list2=birding@$list_domain
list2_id=birding.e2e.test
listdir2=$root/mlmmj/birding
carol_mailbox=$root/mail/carol
owner_mailbox=$root/mail/owner
mail_log=/var/log/listgate-e2e-mail.log
# The news server's certificate, made for the run, and the gateway's account
# on it (AUTHINFO, checked by INN's ckpasswd against a file of the run's).
tls_dir=$root/tls
news_user=listgate-e2e
# The news server as both gateways' configurations name it: over STARTTLS
# with the run's certificate, as the gateway's own user.
news_server_keys="NewsServer 127.0.0.1
NewsTLS STARTTLS
NewsCAFile $tls_dir/cert.pem
NewsUser $news_user
NewsPasswordFile $root/news-password
NewsTimeout 30"
news_password=e2e-$RANDOM-$RANDOM
inn_passwd=/etc/news/listgate-e2e.passwd
tls_port=563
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

# A limit on a message's size that lets the 10 MiB post through.
big_limit=20971520
# at_least LIMIT BYTES: LIMIT, where 0 means none, is BYTES or more.
at_least() { [ "$1" -eq 0 ] || [ "$1" -ge "$2" ]; }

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
  missing=$(package_missing postfix inn2-inews inn2 python3 rsyslog mlmmj mailman3 curl openssl \
    spamassassin spamc spamd)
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
    # without a domain unless inn.conf names one first.  mailman3 comes with
    # postfix, which is then the MTA it recommends (alone it brings exim4).
    apt_install postfix inn2-inews python3 rsyslog mlmmj mailman3 curl openssl spamassassin spamc spamd
  fi
  set_inn_conf domain e2e.test
  set_inn_conf pathhost news.e2e.test
  set_inn_conf bindaddress 127.0.0.1
  set_inn_conf server 127.0.0.1
  # innwatch pauses innd, and nnrpd refuses readers, while the load average
  # is above 15 or 16, as it is on a machine that builds and tests beside the
  # run: the posts would wait.
  set_inn_conf doinnwatch false
  set_inn_conf nnrpdloadlimit 0
  [ -z "$(package_missing inn2)" ] || apt_install inn2
  # The 10 MiB post: innd's and nnrpd's limits (1 MB by default).
  local key
  for key in maxartsize localmaxartsize; do
    at_least "$("$newsbin/innconfval" "$key")" "$big_limit" || set_inn_conf "$key" "$big_limit"
  done
}

# ---------------------------------------------------------------- daemons

postfix_was_running=no
innd_was_running=no
nnrpd_tls_pid=
syslog_started=no

# The gateways log through /dev/log: a host without a system logger gets
# rsyslog for the run, which writes facility mail to /var/log/mail.log.
start_syslog() {
  [ -S /dev/log ] && return 0
  unlocked rsyslogd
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

# unlocked COMMAND...: runs COMMAND without the descriptors above 2, among
# them that of the lock that make e2e runs under (flock's): innd keeps what
# it was started with, and a daemon left running would hold the lock.
unlocked() {
  (
    local fd
    for fd in /proc/self/fd/*; do
      fd=${fd##*/}
      [ "$fd" -le 2 ] || eval "exec $fd>&-"
    done
    "$@"
  )
}

start_innd() {
  unlocked /etc/init.d/inn2 start > /dev/null
  wait_for 60 "innd answering on 127.0.0.1:119" innd_ready
}

stop_postfix() {
  postfix_running || return 0
  /etc/init.d/postfix stop > /dev/null
  wait_for 60 "end of postfix" postfix_stopped
}

start_postfix() {
  unlocked /etc/init.d/postfix start > /dev/null
  wait_for 60 "postfix answering on 127.0.0.1:25" port_open 25
}

finish() {
  local status=$?
  trap - EXIT
  set +e
  restore_lst2grp_cfg
  if [ "$status" -ne 0 ]; then
    echo "e2e: --- end of $mail_log" >&2
    tail -n 30 "$mail_log" >&2 2> /dev/null
    echo "e2e: --- end of /var/log/news/news.notice" >&2
    tail -n 15 /var/log/news/news.notice >&2 2> /dev/null
  fi
  [ -z "$nnrpd_tls_pid" ] || kill "$nnrpd_tls_pid" 2> /dev/null
  stop_pi_nntpd
  stop_spamd
  stop_mailman "$status"
  [ "$innd_was_running" = yes ] || stop_innd
  [ "$postfix_was_running" = yes ] || stop_postfix
  stop_syslog
  if [ "$status" -eq 0 ]; then say "all chains passed"; else say "failed"; fi
  exit "$status"
}

# ---------------------------------------------------------------- set-up

# maps_without_ours KEY: the maps of a Postfix list setting, less those
# under this run's directory that an earlier run added.
maps_without_ours() {
  postconf -xh "$1" | tr ', ' '\n\n' | { grep -v -e '^$' -e "^[a-z]*:$root/" || true; } |
    paste -sd , | sed 's/,/, /g'
}

# The list as mlmmj-make-ml makes one (its questions answered: the domain,
# the owner, the texts' language, the change of owner), set as many lists
# are: posts from members only, others held for the moderator, a subject
# tag, headers of its own and a footer.  The gateway's mail passes by its
# Sender line.  The two members are subscribed by the list's keeper.
make_list() {
  install -d -o "$list_user" -g "$list_user" -m 755 "$root/mlmmj"
  printf '%s\n' "$list_domain" "$list_owner" en y |
    /usr/bin/mlmmj-make-ml -L gardening -s "$root/mlmmj" -c "$list_user:$list_user" > /dev/null
  local control=$listdir/control
  echo "$list_owner" > "$control/moderators"
  echo '[garden]' > "$control/prefix"
  printf '%s\n' "List-Id: Gardening <$list_id>" "List-Post: <mailto:$list>" 'Precedence: list' \
    > "$control/customheaders"
  printf '%s\n' '-- ' "The gardening list: $list" > "$control/footer"
  touch "$control/subonlypost" "$control/modnonsubposts"
  printf '%s\n' "send ^Sender: ${gateway//./\\.}\$" allow > "$control/access"
  chown -R "$list_user:$list_user" "$listdir"
  local member
  for member in ann@e2e.test bob@e2e.test; do
    /usr/bin/mlmmj-sub -L "$listdir" -a "$member" -q > /dev/null
  done
  # Ann also writes from an address that INN does not take (6.), as a
  # member who gets no mail.
  /usr/bin/mlmmj-sub -L "$listdir" -a ann@localhost -n -q > /dev/null
  # The second list: open to all, with Carol its one member.
  printf '%s\n' "$list_domain" "$list_owner" en y |
    /usr/bin/mlmmj-make-ml -L birding -s "$root/mlmmj" -c "$list_user:$list_user" > /dev/null
  echo "List-Id: Birding <$list2_id>" > "$listdir2/control/customheaders"
  chown -R "$list_user:$list_user" "$listdir2"
  /usr/bin/mlmmj-sub -L "$listdir2" -a carol@e2e.test -q > /dev/null
  # As mlmmj's documentation has it: an alias file of the list's user, so
  # that Postfix runs mlmmj-receive as that user; -F, so that the delivery
  # ends once the list's copies are in Postfix's queue.
  printf '%s\n' "gardening: \"|/usr/bin/mlmmj-receive -F -L $listdir/\"" \
    "birding: \"|/usr/bin/mlmmj-receive -F -L $listdir2/\"" > "$root/mlmmj/aliases"
  chown "$list_user:$list_user" "$root/mlmmj/aliases"
  postalias "$root/mlmmj/aliases"
}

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
; Only the list's posts carry its List-Id (control/customheaders): the list
; manager's own mail to the gateway's address, a confirmation or a welcome,
; gets no Newsgroups line and is not posted.
List <$list_id> List-Id: $group
; The list's proof: its mail comes to the gateway's secret address, from
; mlmmj's bounce address.
RequireSecret $group $gateway_secret
RequireSender $group gardening+bounces-*@$list_domain
ClearSubject Yes
Msg2Echo $prefix/libexec/listgate/lst2grp-post $identity
Log syslog
Gateway $gateway_name
; The news server, over STARTTLS with the run's certificate, as the
; gateway's own user.
$news_server_keys
EOF
  configure_news_tls
  cat > "$prefix/etc/listgate/grp2lst.cfg" << EOF
; The list takes posts that name it in To or Cc, from its members, and from
; the gateway by the Sender line that grp2lst-sendmail writes.
List $group $list
List $group2 $list2
RMail $prefix/libexec/listgate/grp2lst-sendmail -f $list_owner -s $gateway
Log syslog
Gateway $gateway_name
EOF
  make_list

  # The gateway's address and the mailboxes of the members and of the
  # list's owner, from an alias file that belongs to news, so that Postfix
  # runs the pipe as news.
  cat > "$root/postfix/aliases" << EOF
gardening-news: "|cd $root/lst2grp && exec $prefix/bin/lst2grp"
ann: $ann_mailbox
bob: $bob_mailbox
carol: $carol_mailbox
gardening-owner: $owner_mailbox
$confirm_alias
EOF
  chown news:news "$root/postfix/aliases"
  postalias "$root/postfix/aliases"
  # Added to the host's own maps, less those of an earlier run (whose list
  # was a virtual alias).
  local aliases virtual
  aliases=$(maps_without_ours alias_maps)
  virtual=$(maps_without_ours virtual_alias_maps)
  if [ -n "$virtual" ]; then
    postconf -e "virtual_alias_maps = $virtual"
  else
    postconf -X virtual_alias_maps
  fi
  postconf -e \
    "inet_interfaces = loopback-only" \
    "inet_protocols = ipv4" \
    "myhostname = e2e.test" \
    "mydestination = e2e.test, localhost" \
    "alias_maps = ${aliases:+$aliases, }hash:$root/postfix/aliases, hash:$root/mlmmj/aliases" \
    "alias_database = hash:/etc/aliases" \
    "maillog_file = $mail_log"
  # The list's own addresses: gardening+subscribe@ and the like.
  local delimiter
  delimiter=$(postconf -h recipient_delimiter)
  [[ $delimiter == *+* ]] || postconf -e "recipient_delimiter = $delimiter+"
  local key
  for key in message_size_limit mailbox_size_limit; do
    at_least "$(postconf -h "$key")" "$big_limit" || postconf -e "$key = $big_limit"
  done
  [ -e /etc/aliases.db ] || newaliases

  # Articles that lst2grp posted carry its identity in their Path, and the
  # feed leaves them out.
  sed -i '/^# listgate-e2e begin/,/^# listgate-e2e end/d' /etc/news/newsfeeds
  cat >> /etc/news/newsfeeds << EOF
# listgate-e2e begin
$site/$identity:!*,$group,$group2:Tf,Wn:
# listgate-e2e end
EOF
  rm -f "/var/spool/news/outgoing/$site" "/var/spool/news/outgoing/$site.grp2lst"
}

# configure_news_tls: a certificate for 127.0.0.1 that nnrpd presents on
# STARTTLS (inn.conf's tlscertfile and tlskeyfile) and on 563, and an auth
# group in readers.conf whose ckpasswd takes the gateway's user and password;
# the host's own groups stay, so that inews on the host needs no password.
configure_news_tls() {
  install -d -m 755 "$tls_dir"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$tls_dir/key.pem" -out "$tls_dir/cert.pem" \
    2> /dev/null || fail "openssl did not make the server's certificate"
  chown news:news "$tls_dir/key.pem"
  chmod 600 "$tls_dir/key.pem"
  chmod 644 "$tls_dir/cert.pem"
  set_inn_conf tlscertfile "$tls_dir/cert.pem"
  set_inn_conf tlskeyfile "$tls_dir/key.pem"
  echo "$news_user:$(openssl passwd -6 "$news_password")" > "$inn_passwd"
  chown news:news "$inn_passwd"
  chmod 600 "$inn_passwd"
  sed -i '/^# listgate-e2e begin/,/^# listgate-e2e end/d' /etc/news/readers.conf
  cat >> /etc/news/readers.conf << EOF
# listgate-e2e begin
auth "listgate-e2e" {
    hosts: "127.0.0.1"
    auth: "ckpasswd -f $inn_passwd"
}
access "listgate-e2e" {
    users: "$news_user"
    newsgroups: "*"
    access: RPA
}
# listgate-e2e end
EOF
  printf '%s\n' "$news_password" > "$root/news-password"
  chown news:news "$root/news-password"
  chmod 600 "$root/news-password"
}

# start_nnrpd_tls: INN's reader daemon on 563, TLS from the first byte.
start_nnrpd_tls() {
  unlocked "$newsbin/nnrpd" -D -f -b 127.0.0.1 -p "$tls_port" -S > /dev/null 2>&1 &
  nnrpd_tls_pid=$!
  wait_for 30 "nnrpd answering on 127.0.0.1:$tls_port" port_open "$tls_port"
}

# ---------------------------------------------------------------- checks

# article_files MESSAGE-ID: the group's articles with that Message-ID.
article_files() { grep -lF "Message-ID: <$1>" "$group_spool"/* 2> /dev/null || true; }
article_count() { article_files "$1" | grep -c . || true; }
article_arrived() { [ "$(article_count "$1")" -ge 1 ]; }
# mail_count MESSAGE-ID MAILBOX: the mails in MAILBOX with that Message-ID.
mail_count() {
  local count
  count=$(grep -cF "Message-ID: <$1>" "$2" 2> /dev/null || true)
  echo "${count:-0}"
}
mail_arrived() { [ "$(mail_count "$1" "$2")" -ge 1 ]; }
members_have() { mail_arrived "$1" "$ann_mailbox" && mail_arrived "$1" "$bob_mailbox"; }
# mail_text MESSAGE-ID MAILBOX: the header and body of that mail.
mail_text() {
  awk -v id="Message-ID: <$1>" '
    /^From / { if (found) exit; text = "" }
    { text = text $0 "\n" }
    index($0, id) == 1 { found = 1 }
    END { if (found) printf "%s", text }' "$2"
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
  for qid in $(queue_ids "$1"); do grep " $qid: to=<gardening-news[+@]" "$mail_log" || true; done
}
mail_deferred() { gateway_log "$1" | grep -q 'status=deferred'; }
batch_done() { as_news "$prefix/libexec/listgate/grp2lst-batch $site $root/grp2lst"; }
# fed_to_list MESSAGE-ID: runs the feed's batch, as cron would, until the
# list has sent the article to its members.
fed_to_list() { batch_done > /dev/null 2>&1 || true; members_have "$1"; }

# list_manager_mail: the Message-IDs of the mails that the list manager
# wrote itself (mlmmj's own ids) and that the gateway's pipe was given.
list_manager_mail() {
  local qid
  for qid in $(sed -n "s/.* \([0-9A-F]*\): to=<$gateway_member>.* status=\(sent\|deferred\|bounced\).*/\1/p" \
                 "$mail_log" | sort -u); do
    sed -n "s/.* $qid: message-id=<\(.*-mlmmj-.*\)>\$/\1/p" "$mail_log"
  done
}
list_manager_mailed() { [ "$(list_manager_mail | grep -c .)" -ge "$1" ]; }
subscription_asked() { [ -n "$(ls "$listdir/subconf")" ]; }
gateway_subscribed() { /usr/bin/mlmmj-list -L "$listdir" | grep -qxF "$gateway_member"; }
held() { grep -qF "Message-ID: <$1>" "$listdir"/moderation/* 2> /dev/null; }

# gateway_logged PROGRAM MESSAGE-ID: PROGRAM logged a run for it.
gateway_logged() { grep -E " $1\[[0-9]+\]: message-id=<$2> " /var/log/mail.log 2> /dev/null | grep -q 'status=0'; }

has_line() { grep -qxF -- "$2" <<< "$1" || fail "$3: no line '$2' in:"$'\n'"$1"; }
# message_status MESSAGE-ID WHAT: what listgate status says of it.
message_status() {
  "$prefix/bin/listgate" status "<$1>" --lst2grp "$root/lst2grp" --grp2lst "$root/grp2lst" ||
    fail "listgate status knows nothing of $2"
}
# status_says TEXT PATTERN WHY: a line of listgate status's TEXT matches.
status_says() { grep -qE -- "$2" <<< "$1" || fail "listgate status: $3 in:"$'\n'"$1"; }
lacks_line() { ! grep -qE -- "$2" <<< "$1" || fail "$3: a line matches '$2' in:"$'\n'"$1"; }
expect_count() { [ "$2" -eq "$3" ] || fail "$1: $2 copies, not $3"; }
expect_members_once() {
  expect_count "$2 in ann's mailbox" "$(mail_count "$1" "$ann_mailbox")" 1
  expect_count "$2 in bob's mailbox" "$(mail_count "$1" "$bob_mailbox")" 1
}

# write_list_mail NUMBER SUBJECT [FROM]: a post to the list, from Ann
# unless FROM is given, into $root/mail-NUMBER.eml; prints its id.
write_list_mail() {
  local id="e2e-$1-$run_id@e2e.test"
  cat > "$root/mail-$1.eml" << EOF
From: ${3:-Ann <ann@e2e.test>}
To: Gardening <$list>
Cc: Bob <bob@e2e.test>
Precedence: list
Subject: $2
Message-ID: <$id>
Date: $(date -R)

Sow them in March, $1.
EOF
  echo "$id"
}

# send_mail SENDER RECIPIENT FILE...: over SMTP, in one session.
send_mail() { python3 "$here/smtp_send.py" 127.0.0.1 25 "$@" > /dev/null; }

# send_list_mail NUMBER SUBJECT [FROM]: a post to the list over SMTP; prints
# its id.
send_list_mail() {
  local id from=${3:-Ann <ann@e2e.test>}
  id=$(write_list_mail "$@")
  from=${from##*<}
  send_mail "${from%>}" "$list" "$root/mail-$1.eml" || fail "Postfix did not take mail $1 over SMTP"
  echo "$id"
}

check_article_from_mail() {
  local id=$1 subject=$2 number=$3 article
  expect_count "article of mail $number" "$(article_count "$id")" 1
  article=$(tr -d '\r' < "$(article_files "$id")")
  has_line "$article" "Newsgroups: $group" "article of mail $number"
  has_line "$article" "Subject: $subject" "article of mail $number"
  has_line "$article" "From: Ann <ann@e2e.test>" "article of mail $number"
  has_line "$article" "List-Id: Gardening <$list_id>" "article of mail $number"
  has_line "$article" "List-Post: <mailto:$list>" "article of mail $number"
  has_line "$article" "Sow them in March, $number." "article of mail $number"
  has_line "$article" "The gardening list: $list" "article of mail $number"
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
lst2grp_cfg_before_13=$root/lst2grp.cfg.before-13

# configure_refusals: a gateway address for a moderated group, whose
# articles lst2grp-post approves, one that no route matches, and one for the
# corpus, all piped to lst2grp as the list's address is.
configure_refusals() {
  local helper pipe
  helper=$(posting_helper)
  cat >> "$lst2grp_cfg" << EOF
List moderated-news@ Delivered-To: $moderated_group
Msg2Echo $helper -a moderated-news@e2e.test $identity
EOF
  # The corpus goes to an address of its own, past the list, which would
  # hold or refuse mail from others than its members.
  # The list's envelope too (check_corpus): its secret address, which the
  # route looks for before the field is kept out of the article.
  echo "List corpus-news+$gateway_secret@ Delivered-To: $group" >> "$lst2grp_cfg"
  pipe=$(sed -n 's/^gardening-news: //p' "$root/postfix/aliases")
  printf 'moderated-news: %s\nstray-news: %s\ncorpus-news: %s\n' "$pipe" "$pipe" "$pipe" \
    >> "$root/postfix/aliases"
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
  for qid in $(queue_ids "$1"); do log+=$(grep " $qid: to=<$2>" "$mail_log" || true)$'\n'; done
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
  # What only a news server or a moderator sets, written by a sender: a
  # Control field would have the server cancel mail 1's article, Newsgroups
  # and Approved would post to the moderated group past its moderator.
  id10=$(send_message 10 "$list" "From: Ann <ann@e2e.test>" "To: Gardening <$list>" \
    "Newsgroups: $moderated_group" "Subject: cmsg cancel <$id1>" "Control: cancel <$id1>" \
    "Approved: moderated-news@e2e.test")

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
    "Reason: 441 Address in From header field not in Internet syntax" \
    "the file of mail 7"
  [ "$(stat -c %a "$file")" = 600 ] || fail "the file of mail 7: mode $(stat -c %a "$file")"
  wait_for 30 "the system log's line for the filing of mail 7" \
    grep -qE "lst2grp-post\[[0-9]+\]: message-id=<$id7> .* outcome=filed reply=441 status=0 filed=refused/" /var/log/mail.log
  # lst2grp-post told lst2grp: its log line and journal say filed, with the file.
  wait_for 30 "lst2grp's line for the filing of mail 7 by lst2grp-post" \
    grep -qE "lst2grp\[[0-9]+\]: message-id=<$id7> .* handoff=exited-0 status=0 filed=refused/[^ ]* reason=441 Address in From" \
    /var/log/mail.log
  local filed_said
  filed_said=$("$prefix/bin/listgate" status "<$id7>" --lst2grp "$root/lst2grp" --grp2lst "$root/grp2lst")
  grep -qE "^lst2grp [^ ]+ filed newsgroup=$group status=0; filed as $root/lst2grp/refused/[^;]*; 441 Address in From" \
    <<< "$filed_said" || fail "listgate status: no filing of mail 7 in:"$'\n'"$filed_said"
  wait_for 60 "mail 8 in $refused_dir" message_filed "$id8"
  has_line "$(cat "$(filed_as "$id8")")" "Reason: no route matched the message" "the file of mail 8"
  wait_for 30 "lst2grp's line for the filing of mail 8" \
    grep -qE "lst2grp\[[0-9]+\]: message-id=<$id8> .* handoff=filed status=0 filed=refused/" \
    /var/log/mail.log

  delivered_at_once "$id6" "$gateway_member" "mail 6"
  delivered_at_once "$id7" "$gateway_member" "mail 7"
  delivered_at_once "$id8" stray-news@localhost "mail 8"
  delivered_at_once "$id9" moderated-news@localhost "mail 9"
  wait_for 60 "article of mail 10 in $group_spool" article_arrived "$id10"
  delivered_at_once "$id10" "$gateway_member" "mail 10"
  article=$(tr -d '\r' < "$(article_files "$id10")")
  has_line "$article" "Newsgroups: $group" "article of mail 10"
  has_line "$article" "X-Original-Newsgroups: $moderated_group" "article of mail 10"
  has_line "$article" "X-Original-Control: cancel <$id1>" "article of mail 10"
  has_line "$article" "X-Original-Approved: moderated-news@e2e.test" "article of mail 10"
  lacks_line "$article" '^(Control|Approved):' "article of mail 10"
  article_arrived "$id1" || fail "the article of mail 1 is gone after mail 10"
  ! moderated_arrived "$id10" || fail "mail 10 reached the moderated group"
  ! message_filed "$id10" || fail "mail 10 was filed"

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

# check_corpus: each mail of tests/corpus/ mailed to the gateway, without its
# envelope line and with a Message-ID and Date of this run, reaches the
# group or the folder of refused messages at once.
check_corpus() {
  local message name id file outcome posted=0 filed=0
  for message in "$here"/../corpus/*.eml; do
    name=${message##*/}
    name=${name%.eml}
    id="e2e-corpus-$name-$run_id@e2e.test"
    file=$root/corpus-$name.eml
    "$build/tests/restamp" "$id" "$(date -R)" "$message" > "$file" ||
      fail "restamp could not rewrite $name"
    # With the envelope that the list gives its mail, which the group's
    # route requires.
    python3 "$here/smtp_send.py" 127.0.0.1 25 "gardening+bounces-corpus@$list_domain" \
      "corpus-news+$gateway_secret@localhost" "$file" > /dev/null ||
      fail "Postfix did not take $name over SMTP"
    wait_for 60 "article or file of $name" corpus_settled "$id"
    delivered_at_once "$id" "corpus-news+$gateway_secret@localhost" "$name"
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

# check_members_mail MESSAGE-ID SUBJECT FROM WHAT: each member got the
# list's copy once, tagged, with the list's headers and footer.
check_members_mail() {
  local mailbox mail
  expect_members_once "$1" "$4"
  for mailbox in "$ann_mailbox" "$bob_mailbox"; do
    mail=$(mail_text "$1" "$mailbox")
    has_line "$mail" "Subject: [garden] $2" "$4"
    has_line "$mail" "From: $3" "$4"
    has_line "$mail" "List-Id: Gardening <$list_id>" "$4"
    has_line "$mail" "The gardening list: $list" "$4"
  done
}

# ---------------------------------------------------------------- sections

# The gateway's address subscribes as any reader would, by mail.  The
# confirmation request, the welcome and a help reply that the list manager
# sends it reach lst2grp's pipe, which posts none of them: without the
# list's List-Id no route matches them, and lst2grp files them.
check_list_manager_mail() {
  say "0: the list: the gateway's address subscribed by mail; the list's own mail to it never posted"
  local request=$root/request.eml cookie id
  printf 'From: %s\nTo: %s\nSubject: %s\nMessage-ID: <e2e-0-%s-%s@e2e.test>\n\n' \
    "$gateway_member" "gardening+subscribe@$list_domain" subscribe subscribe "$run_id" > "$request"
  send_mail "$gateway_member" "gardening+subscribe@$list_domain" "$request" ||
    fail "Postfix did not take the subscription request"
  wait_for 60 "the list's confirmation request" subscription_asked
  wait_for 60 "the confirmation request at lst2grp's pipe" list_manager_mailed 1
  cookie=$(ls "$listdir/subconf")
  printf 'From: %s\nTo: %s\nSubject: %s\nMessage-ID: <e2e-0-%s-%s@e2e.test>\n\n' \
    "$gateway_member" "gardening+confsub-$cookie@$list_domain" confirm confirm "$run_id" > "$request"
  send_mail "$gateway_member" "gardening+confsub-$cookie@$list_domain" "$request" ||
    fail "Postfix did not take the confirmation"
  wait_for 60 "the gateway's address among the list's members" gateway_subscribed
  wait_for 60 "the list's welcome at lst2grp's pipe" list_manager_mailed 2
  printf 'From: %s\nTo: %s\nSubject: %s\nMessage-ID: <e2e-0-%s-%s@e2e.test>\n\n' \
    "$gateway_member" "gardening+help@$list_domain" help help "$run_id" > "$request"
  send_mail "$gateway_member" "gardening+help@$list_domain" "$request" || fail "Postfix did not take the help request"
  wait_for 60 "the list's help at lst2grp's pipe" list_manager_mailed 3
  for id in $(list_manager_mail); do
    expect_count "article of the list manager's mail <$id>" "$(article_count "$id")" 0
    delivered_at_once "$id" "$gateway_member" "the list manager's mail <$id>"
    message_filed "$id" || fail "the list manager's mail <$id> is not in $refused_dir"
    has_line "$(cat "$(filed_as "$id")")" "Reason: no route matched the message" \
      "the file of the list manager's mail <$id>"
  done
}

check_held_post() {
  local id
  id=$(send_list_mail held "Cheap seeds" "Dan <dan@e2e.test>")
  wait_for 60 "the list holding the non-member's mail" held "$id"
  wait_for 60 "the moderator's copy of the non-member's mail" mail_arrived "$id" "$owner_mailbox"
  wait_for 60 "end of delivery of the non-member's mail" mail_settled "$id"
  [ -z "$(gateway_log "$id")" ] || fail "the non-member's mail reached lst2grp's pipe:"$'\n'"$(gateway_log "$id")"
  expect_count "article of the non-member's mail" "$(article_count "$id")" 0
  expect_count "the non-member's mail in ann's mailbox" "$(mail_count "$id" "$ann_mailbox")" 0
}

check_large_post() {
  local id="e2e-large-$run_id@e2e.test" file=$root/mail-large.eml body=$root/body-large got=$root/article-large size
  seq -f 'Line %07g of the seed catalogue: every variety, when to sow it, where.' 1 200000 > "$body"
  truncate -s $((10 * 1024 * 1024 - 1)) "$body"
  echo >> "$body"
  { printf 'From: Ann <ann@e2e.test>\nTo: %s\nSubject: The catalogue\nMessage-ID: <%s>\n\n' "$list" "$id"
    cat "$body"; } > "$file"
  send_mail ann@e2e.test "$list" "$file" || fail "Postfix did not take the large mail over SMTP"
  wait_for 120 "article of the large mail" article_arrived "$id"
  wait_for 60 "end of delivery of the large mail" mail_settled "$id"
  expect_count "article of the large mail" "$(article_count "$id")" 1
  # The article's body, less the end line of INN's wire format: the body
  # mailed, then the list's footer, which mlmmj sets off by empty lines.
  tr -d '\r' < "$(article_files "$id")" | sed '1,/^$/d; ${ /^\.$/d }' > "$got"
  size=$(stat -c %s "$body")
  [ "$(head -c "$size" "$got" | sha256sum)" = "$(sha256sum < "$body")" ] ||
    fail "article of the large mail: its body is not the one mailed"
  [ "$(tail -c +$((size + 1)) "$got" | grep -v '^$')" = "$(cat "$listdir/control/footer")" ] ||
    fail "article of the large mail: after its body, not the list's footer alone"
  # Neither the news spool nor the run's directory keeps 10 MiB copies.
  "$newsbin/ctlinnd" -s cancel "<$id>" > /dev/null
  rm -f "$body" "$got" "$file"
}

# group_ids: the Message-IDs of the group's articles.
group_ids() { grep -h -m 1 '^Message-ID: ' "$group_spool"/* 2> /dev/null | tr -d '\r' | cut -c 13-; }
# all_posted IDS: the group holds each Message-ID in the sorted file IDS.
all_posted() { [ -z "$(group_ids | sort -u | comm -13 - "$1")" ]; }
# posted_once IDS: and none of them twice.
posted_once() {
  local twice
  twice=$(group_ids | sort | uniq -d | comm -12 - "$1")
  [ -z "$twice" ] || fail "posted twice: $twice"
}
# members_have_all IDS: each member got each of them.
members_have_all() {
  local mailbox
  for mailbox in "$ann_mailbox" "$bob_mailbox"; do
    [ -z "$(grep -h '^Message-ID: ' "$mailbox" | cut -c 13- | sort -u | comm -13 - "$1")" ] || return 1
  done
}
seconds_since() { awk -v start="$1" -v end="$EPOCHREALTIME" 'BEGIN { printf "%.1f", end - start }'; }

# The burst's time takes in Postfix, mlmmj and both deliveries; the same
# messages fed to the posting command one after another, as lst2grp hands
# them on, give the share of inews and INN.
check_burst() {
  local burst=$root/burst n files=() start through straight
  install -d -o news -g news "$burst"
  for n in $(seq 200); do
    write_list_mail "burst-$n" "Seed $n" > /dev/null
    files+=("$root/mail-burst-$n.eml")
    { echo "Newsgroups: $group"; sed 's/^Message-ID: <e2e-burst-/Message-ID: <e2e-straight-/' "$root/mail-burst-$n.eml"; } \
      > "$burst/$n"
  done
  sed -n 's/^Message-ID: //p' "${files[@]}" | sort > "$root/burst-ids"
  sed -n 's/^Message-ID: //p' "$burst"/* | sort > "$root/straight-ids"
  start=$EPOCHREALTIME
  send_mail ann@e2e.test "$list" "${files[@]}" || fail "Postfix did not take the burst over SMTP"
  wait_for 300 "the burst's 200 articles" all_posted "$root/burst-ids"
  through=$(seconds_since "$start")
  posted_once "$root/burst-ids"
  wait_for 300 "the list's copies of the burst" members_have_all "$root/burst-ids"
  local mailbox
  for mailbox in "$ann_mailbox" "$bob_mailbox"; do
    [ -z "$(grep -h '^Message-ID: <e2e-burst-' "$mailbox" | sort | uniq -d)" ] ||
      fail "$mailbox: a post of the burst twice"
  done

  start=$EPOCHREALTIME
  as_news "cd $root/lst2grp && for n in \$(seq 200); do
             $prefix/libexec/listgate/lst2grp-post $identity -r < $burst/\$n || exit 1; done" ||
    fail "lst2grp-post did not post the burst"
  straight=$(seconds_since "$start")
  all_posted "$root/straight-ids" || fail "the burst fed straight to lst2grp-post is not in the group"
  posted_once "$root/straight-ids"
  say "  200 posts: ${through} s from SMTP to the group through the list and lst2grp;" \
    "${straight} s fed straight to lst2grp-post"
}

# An article in the group and in the second list's goes to both lists in one
# hand-off: the gardening list's members and Carol each get it once, with
# both lists in To; the gardening list's copy, back at lst2grp's pipe, is
# not posted again.
check_cross_post() {
  local id="e2e-11-$run_id@e2e.test" mail
  printf 'From: Carol <carol@e2e.test>\nNewsgroups: %s, %s\nSubject: Swallows\nMessage-ID: <%s>\n\nThey are back.\n' \
    "$group" "$group2" "$id" | "$newsbin/inews" -h
  wait_for 60 "the gardening list's copies of the cross-post" fed_to_list "$id"
  wait_for 60 "the birding list's copy of the cross-post" mail_arrived "$id" "$carol_mailbox"
  expect_members_once "$id" "the gardening list's copy of the cross-post"
  expect_count "the cross-post in carol's mailbox" "$(mail_count "$id" "$carol_mailbox")" 1
  mail=$(mail_text "$id" "$carol_mailbox")
  has_line "$mail" "To: $list, $list2" "the birding list's copy of the cross-post"
  has_line "$mail" "List-Id: Birding <$list2_id>" "the birding list's copy of the cross-post"
  has_line "$mail" "They are back." "the birding list's copy of the cross-post"
  lacks_line "$mail" '^(Newsgroups|Path|Xref|Injection-Info|NNTP-Posting-Host):' \
    "the birding list's copy of the cross-post"
  grep -qE "grp2lst\[[0-9]+\]: message-id=<$id> .* newsgroup=$group,$group2 address=$list,$list2 .*status=0" \
    /var/log/mail.log || fail "no grp2lst line for the cross-post with both routes"
  wait_for 60 "end of delivery of the cross-post" mail_settled "$id"
  expect_count "the cross-post in the group" "$(article_count "$id")" 1
}

group2_spool=/var/spool/news/articles/e2e/birding
group2_files() { grep -lF "Message-ID: <$1>" "$group2_spool"/* 2> /dev/null || true; }
in_both_groups() { article_arrived "$1" && [ -n "$(group2_files "$1")" ]; }

# One mail to both lists, once the gateway takes the second list's posts
# too, to its own group, and gathers: each list's copy reaches lst2grp's
# pipe under the mail's Message-ID, and the two become one article, stored
# once by INN and filed in both groups (its Xref names both).
check_gathered_post() {
  /usr/bin/mlmmj-sub -L "$listdir2" -a "$gateway" -q > /dev/null
  # The configuration as it was goes back once the chain is over, and by
  # finish() where it ends early.
  cp -p "$lst2grp_cfg" "$lst2grp_cfg_before_13"
  printf '%s\n' "List <$list2_id> List-Id: $group2" "Gather 5" >> "$lst2grp_cfg"
  local id="e2e-13-$run_id@e2e.test" file=$root/mail-13.eml article said
  printf 'From: Ann <ann@e2e.test>\nTo: %s, %s\nSubject: Swifts\nMessage-ID: <%s>\nDate: %s\n\nThe swifts are back.\n' \
    "$list" "$list2" "$id" "$(date -R)" > "$file"
  send_mail ann@e2e.test "$list,$list2" "$file" || fail "Postfix did not take mail 13 over SMTP"
  wait_for 90 "the article of mail 13 in both groups" in_both_groups "$id"
  wait_for 60 "end of delivery of mail 13" mail_settled "$id"
  expect_count "article of mail 13 in $group" "$(article_count "$id")" 1
  expect_count "article of mail 13 in $group2" "$(group2_files "$id" | grep -c .)" 1
  article=$(tr -d '\r' < "$(article_files "$id")")
  has_line "$article" "Newsgroups: $group,$group2" "article of mail 13"
  has_line "$article" "The swifts are back." "article of mail 13"
  grep -qE "^Xref: [^ ]+ ($group:[0-9]+ $group2:[0-9]+|$group2:[0-9]+ $group:[0-9]+)\$" <<< "$article" ||
    fail "article of mail 13: no Xref naming both groups in:"$'\n'"$article"
  cmp -s "$(article_files "$id")" "$(group2_files "$id")" ||
    fail "article of mail 13: the groups hold different articles"
  said=$(message_status "$id" "mail 13")
  status_says "$said" \
    "^lst2grp [^ ]+ gathered newsgroup=($group|$group2) status=0; gathered into the article for $group,$group2, " \
    "no gathered copy of mail 13"
  status_says "$said" "^lst2grp [^ ]+ posted newsgroup=$group,$group2 status=0\$" \
    "no post of mail 13 to both groups"
  say "  $(grep -c . <<< "$said") journal lines:"
  sed 's/^/e2e:   /' <<< "$said"
  restore_lst2grp_cfg
}

# restore_lst2grp_cfg: lst2grp.cfg as it was before chain 13 added its keys.
restore_lst2grp_cfg() {
  [ -e "$lst2grp_cfg_before_13" ] || return 0
  mv -f "$lst2grp_cfg_before_13" "$lst2grp_cfg"
}

# The list's posts reach the gateway under its secret address, which never
# shows in an article; a mail to the plain address with the list's List-Id
# is filed.  A route that requires the list domain's DKIM signature, with
# the run's key in a local key file, posts a signed message and files the
# same with one body byte changed.
signed_group=e2e.signed
signed_spool=/var/spool/news/articles/e2e/signed
signed_arrived() { grep -qlF "Message-ID: <$1>" "$signed_spool"/* 2> /dev/null; }
check_proof() {
  local id="e2e-15-$run_id@e2e.test" file=$root/mail-15.eml dkim=$root/dkim
  ! grep -rqF "$gateway_secret" "$group_spool" || fail "an article in $group holds the gateway's secret"
  printf 'From: Spammer <spammer@evil.test>\nTo: %s\nSubject: Buy now\nList-Id: Gardening <%s>\nMessage-ID: <%s>\nDate: %s\n\nbuy\n' \
    "$list" "$list_id" "$id" "$(date -R)" > "$file"
  send_mail spammer@evil.test "$gateway" "$file" || fail "Postfix did not take mail 15 over SMTP"
  wait_for 60 "the forged mail 15 in $refused_dir" message_filed "$id"
  delivered_at_once "$id" "$gateway" "mail 15"
  has_line "$(cat "$(filed_as "$id")")" \
    "Reason: not from the list: the envelope recipient '$gateway' holds no secret" "the file of mail 15"
  expect_count "article of the forged mail 15" "$(article_count "$id")" 0

  install -d -m 755 "$dkim"
  openssl genrsa -out "$dkim/key.pem" 2048 2> /dev/null || fail "openssl did not make the DKIM key"
  printf 'e2e._domainkey.%s v=DKIM1; k=rsa; p=%s\n' "$list_domain" \
    "$(openssl rsa -in "$dkim/key.pem" -pubout -outform DER 2> /dev/null | base64 -w0)" > "$dkim/keys"
  chmod 644 "$dkim/keys"
  printf '%s\n' "List <signed.$list_domain> List-Id: $signed_group" \
    "RequireSignature $signed_group $list_domain" "SignatureKeys $dkim/keys" >> "$lst2grp_cfg"
  if ! grep -q "^$signed_group " /var/lib/news/active; then
    rm -rf "$signed_spool"
    "$newsbin/ctlinnd" -s newgroup "$signed_group" y e2e > /dev/null
  fi
  local signed=$root/mail-16.eml changed=$root/mail-17.eml id16="e2e-16-$run_id@e2e.test"
  printf 'From: Ann <ann@e2e.test>\nTo: signed@%s\nSubject: Signed seeds\nList-Id: <signed.%s>\nMessage-ID: <%s>\nDate: %s\n\nSigned in March.\n' \
    "$list_domain" "$list_domain" "$id16" "$(date -R)" |
    "$build/tests/dkim_sign" "$dkim/key.pem" e2e "$list_domain" > "$signed" ||
    fail "dkim_sign did not sign mail 16"
  send_mail ann@e2e.test "$gateway" "$signed" || fail "Postfix did not take mail 16 over SMTP"
  wait_for 60 "article of the signed mail 16 in $signed_group" signed_arrived "$id16"
  delivered_at_once "$id16" "$gateway" "mail 16"
  # One byte of the body changed: the signature no longer holds.
  sed 's/^Signed in March\.$/Signed in Marcx./' "$signed" > "$changed"
  [ "$(cmp -l "$signed" "$changed" | wc -l)" -eq 1 ] || fail "mail 17 is not mail 16 with one byte changed"
  send_mail ann@e2e.test "$gateway" "$changed" || fail "Postfix did not take mail 17 over SMTP"
  wait_for 60 "the changed mail 17 in $refused_dir" message_filed "$id16"
  has_line "$(cat "$(filed_as "$id16")")" \
    "Reason: not from the list: it has no DKIM signature of $list_domain that verifies ($list_domain: the body is not the one signed)" \
    "the file of mail 17"
}

# post_with SETTING...: lst2grp-post as news on mail 12, with lst2grp.cfg's
# keys less those that the SETTINGs replace; sets status and out.
post_with() {
  local cfg=$root/post-check.cfg
  { grep -vE "^(${dropped_keys:-News(TLS|Port|CAFile|PasswordFile)}) " "$lst2grp_cfg"; printf '%s\n' "$@"; } > "$cfg"
  chmod 644 "$cfg"
  status=0
  out=$(as_news "cd $root/lst2grp && $prefix/libexec/listgate/lst2grp-post -c $cfg $identity -r < $root/mail-12.eml" 2>&1) ||
    status=$?
}

# check_post_settings: a message posted over implicit TLS on 563, and the
# same message kept (75) with the configuration's fault named when the
# password is wrong or the certificate trusted is not the server's.
check_post_settings() {
  start_nnrpd_tls
  local id="e2e-12-$run_id@e2e.test" out status
  printf 'From: Ann <ann@e2e.test>\nNewsgroups: %s\nSubject: Over TLS\nMessage-ID: <%s>\n\nSown.\n' \
    "$group" "$id" > "$root/mail-12.eml"
  chmod 644 "$root/mail-12.eml"
  post_with "NewsTLS Implicit" "NewsPort $tls_port" "NewsCAFile $tls_dir/cert.pem" \
    "NewsPasswordFile $root/news-password"
  [ "$status" -eq 0 ] || fail "lst2grp-post over implicit TLS: status $status: $out"
  wait_for 30 "the article posted over implicit TLS" article_arrived "$id"
  install -o news -g news -m 600 /dev/null "$root/wrong-password"
  echo wrong > "$root/wrong-password"
  post_with "NewsTLS STARTTLS" "NewsCAFile $tls_dir/cert.pem" "NewsPasswordFile $root/wrong-password"
  [ "$status" -eq 75 ] || fail "lst2grp-post with a wrong password: status $status: $out"
  grep -q 'the configuration is wrong' <<< "$out" || fail "lst2grp-post with a wrong password: $out"
  say "  wrong password: 75, ${out#lst2grp-post: }"
  post_with "NewsTLS STARTTLS" "NewsCAFile /etc/ssl/certs/ca-certificates.crt" \
    "NewsPasswordFile $root/news-password"
  [ "$status" -eq 75 ] || fail "lst2grp-post with a certificate not trusted: status $status: $out"
  grep -q "the configuration is wrong.*certificate" <<< "$out" ||
    fail "lst2grp-post with a certificate not trusted: $out"
  say "  certificate not trusted: 75, ${out#lst2grp-post: }"
  # The site's own INN takes IHAVE from this host (incoming.conf's peer ME):
  # innd itself, without TLS or AUTHINFO, which are nnrpd's.
  id="e2e-12-ihave-$run_id@e2e.test"
  printf 'From: Ann <ann@e2e.test>\nNewsgroups: %s\nSubject: By IHAVE\nMessage-ID: <%s>\n\nSown.\n' \
    "$group" "$id" > "$root/mail-12.eml"
  dropped_keys='News[A-Za-z]*' post_with "NewsServer 127.0.0.1" "NewsMethod IHAVE"
  [ "$status" -eq 0 ] || fail "lst2grp-post by IHAVE: status $status: $out"
  wait_for 30 "the article posted by IHAVE" article_arrived "$id"
  say "  IHAVE to the site's own INN: posted"
}

# ---------------------------------------------------------------- pull

pulled_group=e2e.pulled
pulled_spool=/var/spool/news/articles/e2e/pulled
pull_dir=$root/pull

# archived MESSAGE-ID: the number of the list's archived posts with that
# Message-ID.
archived() { grep -lF "Message-ID: <$1>" "$listdir"/archive/* 2> /dev/null | grep -c . || true; }
pulled_to_list() { [ "$(archived "$1")" -ge 1 ] && members_have "$1"; }
in_pulled_spool() { grep -qF "Message-ID: <$1>" "$pulled_spool"/* 2> /dev/null; }
# pull: listgate pull as news, once, on the pull's configuration; sets
# status and out.
pull() {
  status=0
  out=$(as_news "$prefix/bin/listgate pull --once -c $pull_dir/grp2lst.cfg -d $pull_dir" 2>&1) ||
    status=$?
}

# check_pull: a group that only listgate pull takes to the gardening list,
# over the news server's STARTTLS with the gateway's account.
check_pull() {
  if ! grep -q "^$pulled_group " /var/lib/news/active; then
    "$newsbin/ctlinnd" -s newgroup "$pulled_group" y e2e > /dev/null
  fi
  install -d -o news -g news -m 700 "$pull_dir"
  cat > "$pull_dir/grp2lst.cfg" << EOF
List $pulled_group $list
RMail $prefix/libexec/listgate/grp2lst-sendmail -f $list_owner -s $gateway
Log syslog
Gateway $gateway_name
$news_server_keys
EOF
  chmod 644 "$pull_dir/grp2lst.cfg"
  local status out number id ids=() mark
  pull
  [ "$status" -eq 0 ] || fail "first pull: status $status: $out"
  mark=$(cat "$pull_dir/pull/127.0.0.1:119/$pulled_group")
  has_line "$out" "$pulled_group: first pull: the mark set to the newest article, $mark" "first pull"
  for number in 1 2 3; do
    id="e2e-13-$number-$run_id@e2e.test"
    printf 'From: Carol <carol@e2e.test>\nNewsgroups: %s\nSubject: Pulled %s\nMessage-ID: <%s>\n\nSown, %s.\n' \
      "$pulled_group" "$number" "$id" "$number" | "$newsbin/inews" -h
    ids+=("$id")
  done
  for id in "${ids[@]}"; do wait_for 30 "$id in $pulled_spool" in_pulled_spool "$id"; done
  pull
  [ "$status" -eq 0 ] || fail "pull: status $status: $out"
  grep -q "^$pulled_group: 3 mailed, 0 already mailed, 0 held, 0 not mailed, 0 filed, 0 gone from the server; through" <<< "$out" ||
    fail "pull: $out"
  say "  $out"
  for id in "${ids[@]}"; do
    wait_for 60 "the list's copies of $id" pulled_to_list "$id"
    wait_for 60 "end of delivery of $id" mail_settled "$id"
  done
  pull
  [ "$status" -eq 0 ] || fail "second pull: status $status: $out"
  grep -q "^$pulled_group: 0 mailed, 0 already mailed, 0 held, 0 not mailed, 0 filed, 0 gone from the server; through" <<< "$out" ||
    fail "second pull: $out"
  say "  again: $out"
  for id in "${ids[@]}"; do
    expect_count "$id in the list's archive" "$(archived "$id")" 1
    expect_members_once "$id" "the list's copy of $id"
  done
}

# ---------------------------------------------------------------- pull from public-inbox

# A second news server, not INN: public-inbox-nntpd serving an inbox as a
# group, read-only, on a loopback port of its own, run as news.
pi_dir=$root/public-inbox
pi_group=e2e.inbox
pi_port=11919
pi_pid=

# as_pi COMMAND: COMMAND as news with public-inbox's configuration.
as_pi() { as_news "HOME=$pi_dir PI_CONFIG=$pi_dir/config $1"; }

# pi_message NUMBER: a message of the inbox with what a reader must carry
# as it is: lines that begin with a dot, 8-bit text, a long line, a blank
# at a line's end, and empty lines at the end of the body.
pi_message() {
  printf 'From: Dan <dan@e2e.test>\nTo: gardening-pi@e2e.test\nSubject: Inbox %s\n' "$1"
  printf 'Date: Sat, 02 Jan 2027 10:00:%02d +0000\nMessage-ID: <e2e-15-%s-%s@e2e.test>\n' \
    "$1" "$1" "$run_id"
  printf 'MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n'
  printf 'Content-Transfer-Encoding: 8bit\n\n'
  printf 'Message %s.\n.a line that begins with a dot\n..and one with two\n.\n' "$1"
  printf 'Gr\303\274\303\237e, tr\303\250s bien \n'
  head -c 20000 /dev/zero | tr '\0' 'x'
  printf '\n\n\n'
}

# pi_body FILE: the body of the message in FILE, after its first empty line.
pi_body() { sed '1,/^$/d' "$1"; }

# pulled_from_pi: how many mails the capture holds.
pulled_from_pi() { find "$pi_dir/mails" -type f | grep -c . || true; }

# deliver_pi NUMBER: message NUMBER into the inbox.
deliver_pi() {
  pi_message "$1" > "$pi_dir/messages/$1"
  as_pi "ORIGINAL_RECIPIENT=gardening-pi@e2e.test public-inbox-mda --no-precheck \
    < $pi_dir/messages/$1" || fail "public-inbox-mda took no message $1"
}

# The daemon detaches itself and writes its process id to a file.
start_pi_nntpd() {
  as_pi "public-inbox-nntpd -D -P $pi_dir/nntpd.pid -l nntp://127.0.0.1:$pi_port \
    2> $pi_dir/nntpd.log" || fail "public-inbox-nntpd did not start: $(cat "$pi_dir/nntpd.log")"
  pi_pid=$(cat "$pi_dir/nntpd.pid")
  wait_for 30 "public-inbox-nntpd on port $pi_port" port_open "$pi_port"
}

stop_pi_nntpd() {
  [ -n "$pi_pid" ] || return 0
  kill "$pi_pid" 2> /dev/null
  wait_for 30 "the end of public-inbox-nntpd" pi_nntpd_stopped
  pi_pid=
}
pi_nntpd_stopped() { ! kill -0 "$pi_pid" 2> /dev/null; }

# pull_pi [ARGUMENT...]: listgate pull as news from public-inbox; sets
# status and out.
pull_pi() {
  status=0
  out=$(as_news "$prefix/bin/listgate pull --once $* -c $pi_dir/grp2lst.cfg -d $pi_dir/pull" 2>&1) ||
    status=$?
}

# pulled_line TEXT: TEXT, the pull's output, holds the group's summary
# line that ends "N mailed ... through at article M of M".
pulled_line() {
  has_line "$out" "$pi_group: $1 mailed, 0 already mailed, 0 held, 0 not mailed, 0 filed, 0 gone from the server; through at article $2 of $2" \
    "$3"
}

# check_pull_public_inbox: every message of an inbox pulled once, each mail
# carrying its message's body byte for byte; one that comes later pulled
# alone, and nothing again.
check_pull_public_inbox() {
  [ -z "$(package_missing public-inbox)" ] || apt_install public-inbox
  rm -rf "$pi_dir"
  install -d -o news -g news -m 700 "$pi_dir" "$pi_dir/pull" "$pi_dir/messages" "$pi_dir/mails"
  as_pi "public-inbox-init -V2 --ng $pi_group gardening-pi $pi_dir/inbox http://127.0.0.1/pi \
    gardening-pi@e2e.test" > /dev/null
  as_pi "git config -f $pi_dir/config publicinboxmda.spamcheck none"
  local number status out
  for number in 1 2 3 4; do deliver_pi "$number"; done
  printf '#!/bin/sh\ncat > "$(mktemp -p %s mail.XXXXXX)"\n' "$pi_dir/mails" > "$pi_dir/capture"
  chmod 755 "$pi_dir/capture"
  printf '%s\n' "List $pi_group $list" "RMail $pi_dir/capture" "NewsServer 127.0.0.1" \
    "NewsPort $pi_port" "Gateway gateway.e2e.test" > "$pi_dir/grp2lst.cfg"
  chmod 644 "$pi_dir/grp2lst.cfg"
  start_pi_nntpd
  pull_pi --start 1
  [ "$status" -eq 0 ] || fail "pull from public-inbox: status $status: $out"
  pulled_line 4 4 "pull from public-inbox"
  say "  $(grep "^$pi_group: [0-9]* mailed" <<< "$out")"
  deliver_pi 5
  pull_pi
  [ "$status" -eq 0 ] || fail "second pull from public-inbox: status $status: $out"
  pulled_line 1 5 "second pull from public-inbox"
  pull_pi
  [ "$status" -eq 0 ] || fail "third pull from public-inbox: status $status: $out"
  pulled_line 0 5 "third pull from public-inbox"
  stop_pi_nntpd
  expect_count "mails pulled from public-inbox" "$(pulled_from_pi)" 5
  local mail id
  for number in 1 2 3 4 5; do
    id="e2e-15-$number-$run_id@e2e.test"
    mail=$(grep -lxF "Message-ID: <$id>" "$pi_dir"/mails/*) || fail "no mail of <$id>"
    expect_count "mails of <$id>" "$(wc -l <<< "$mail")" 1
    cmp -s <(pi_body "$pi_dir/messages/$number") <(pi_body "$mail") ||
      fail "the mail of <$id> does not carry its message's body as it is"
    grep -qxF "Subject: Inbox $number" "$mail" || fail "the mail of <$id> lost its Subject"
  done
  say "  each of the 5 messages mailed once, its body byte for byte"
}

# ---------------------------------------------------------------- spam filter

spamd_port=17830
spamd_pid_file=$root/spamd.pid
spamd_started=no
spamd_answering() { port_open "$spamd_port"; }
spamd_stopped() { ! spamd_answering; }

# spamd of the run's own on 127.0.0.1, without network tests: its rules
# alone (GTUBE among them) decide.
start_spamd() {
  unlocked spamd --listen="127.0.0.1:$spamd_port" --username=debian-spamd --local \
    --max-children=1 --pidfile="$spamd_pid_file" --daemonize --syslog=stderr 2>> "$root/spamd.log"
  spamd_started=yes
  wait_for 120 "spamd answering on 127.0.0.1:$spamd_port" spamd_answering
}

stop_spamd() {
  [ "$spamd_started" = yes ] || return 0
  spamd_started=no
  [ -s "$spamd_pid_file" ] && kill "$(cat "$spamd_pid_file")" 2> /dev/null
  wait_for 30 "end of spamd" spamd_stopped
}

# post_pulled ID SUBJECT BODY: an article in the pulled group, once INN has it.
post_pulled() {
  printf 'From: Dave <dave@e2e.test>\nNewsgroups: %s\nSubject: %s\nMessage-ID: <%s>\n\n%s\n' \
    "$pulled_group" "$2" "$1" "$3" | "$newsbin/inews" -h
  wait_for 30 "$1 in $pulled_spool" in_pulled_spool "$1"
}

# check_spam_filter: the pulled group of check_pull, now with the list's
# Filter.
check_spam_filter() {
  start_spamd
  local filter="/usr/bin/spamc -c -x -d 127.0.0.1 -p $spamd_port"
  printf 'Filter %s %s\nFilterTimeout 60\n' "$list" "$filter" >> "$pull_dir/grp2lst.cfg"
  local spam_id="e2e-16-spam-$run_id@e2e.test" ham_id="e2e-16-ham-$run_id@e2e.test"
  local down_id="e2e-16-down-$run_id@e2e.test" status out filed line
  post_pulled "$spam_id" "Cheap seeds" 'XJS*C4JDBQADN1.NSBN3*2IDNEN*GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X'
  post_pulled "$ham_id" "Mulch" "Straw keeps the beds moist."
  pull
  [ "$status" -eq 0 ] || fail "pull with the filter: status $status: $out"
  wait_for 60 "the list's copies of $ham_id" pulled_to_list "$ham_id"
  wait_for 60 "end of delivery of $ham_id" mail_settled "$ham_id"
  filed=$(grep -lF "Message-ID: <$spam_id>" "$pull_dir"/refused/* 2> /dev/null) ||
    fail "the GTUBE article $spam_id was not filed in $pull_dir/refused"
  grep -qE "^Reason: spam: filter '$filter' said '[0-9.]+/5.0'\$" "$filed" ||
    fail "the filed GTUBE article's reason: $(sed -n 2p "$filed")"
  line=$(grep -hF " message-id=<$spam_id> " "$pull_dir"/journal/*) || fail "no journal line of $spam_id"
  grep -q " outcome=spam " <<< "$line" || fail "the journal's line of $spam_id: $line"
  say "  $line"
  expect_count "$spam_id in the list's archive" "$(archived "$spam_id")" 0
  expect_members_once "$ham_id" "the list's copy of $ham_id"
  stop_spamd
  post_pulled "$down_id" "Compost" "Turn it weekly."
  pull
  [ "$status" -eq 75 ] || fail "pull with spamd stopped: status $status: $out"
  grep -qF "failed with status 69" <<< "$out" || fail "pull with spamd stopped said: $out"
  say "  with spamd stopped: $(grep -F 'the message is kept' <<< "$out" | head -n 1)"
  sleep 2
  expect_count "$down_id in the list's archive" "$(archived "$down_id")" 0
}

. "$here/mailman.sh"
. "$here/screening.sh"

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
  configure_mailman
  : > "$mail_log"
  start_postfix
  start_innd
  # Articles left from an earlier installation would stand in the way of
  # the new group's article numbers.
  if ! grep -q "^$group " /var/lib/news/active; then
    rm -rf "$group_spool"
    "$newsbin/ctlinnd" -s newgroup "$group" y e2e > /dev/null
  fi
  grep -q "^$group2 " /var/lib/news/active || "$newsbin/ctlinnd" -s newgroup "$group2" y e2e > /dev/null
  "$newsbin/ctlinnd" -s reload newsfeeds e2e > /dev/null

  # E2E_ONLY=mailman: the set-up, then the Mailman chain alone.
  if [ "${E2E_ONLY:-}" = mailman ]; then check_mailman; return; fi
  # E2E_ONLY=public-inbox: the set-up, then the pull from public-inbox alone.
  if [ "${E2E_ONLY:-}" = public-inbox ]; then check_pull_public_inbox; return; fi
  if [ "${E2E_ONLY:-}" = screening ]; then check_screening; return; fi
  check_list_manager_mail

  say "1: mail in: SMTP -> Postfix -> mlmmj -> lst2grp -> lst2grp-post (STARTTLS, AUTHINFO) -> INN, and each member"
  local id1
  id1=$(send_list_mail 1 "Early tomatoes")
  wait_for 60 "article of mail 1 in $group_spool" article_arrived "$id1"
  check_article_from_mail "$id1" "Early tomatoes" 1
  wait_for 30 "the list's copies of mail 1" members_have "$id1"
  check_members_mail "$id1" "Early tomatoes" "Ann <ann@e2e.test>" "the list's copy of mail 1"

  say "2: news in: INN -> file feed -> grp2lst -> grp2lst-sendmail -> mlmmj -> each member"
  local id2="e2e-2-$run_id@e2e.test" mail
  printf 'From: Carol <carol@e2e.test>\nNewsgroups: %s\nSubject: Seed swap\nMessage-ID: <%s>\n\nBring seeds on Saturday.\n' \
    "$group" "$id2" | "$newsbin/inews" -h
  wait_for 60 "the list's copies of article 2" fed_to_list "$id2"
  check_members_mail "$id2" "Seed swap" "Carol <carol@e2e.test>" "the list's copy of article 2"
  mail=$(mail_text "$id2" "$ann_mailbox")
  has_line "$mail" "To: $list" "the list's copy of article 2"
  has_line "$mail" "Sender: $gateway" "the list's copy of article 2"
  has_line "$mail" "Bring seeds on Saturday." "the list's copy of article 2"
  lacks_line "$mail" '^(Newsgroups|Distribution):' "the list's copy of article 2"

  say "4: both ways: nothing is mailed back or posted again"
  wait_for 60 "end of delivery of mail 2" mail_settled "$id2"
  gateway_log "$id2" | grep -q 'status=sent' || fail "lst2grp's pipe did not take mail 2"
  ! gateway_log "$id2" | grep -qE 'status=(deferred|bounced)' ||
    fail "lst2grp's pipe did not take mail 2 at once"
  expect_count "article 2 in the group" "$(article_count "$id2")" 1
  expect_members_once "$id2" "the list's copy of article 2"
  batch_done || fail "the feed left articles pending"
  expect_members_once "$id1" "the list's copy of mail 1"
  # The list's copy of article 2 carries grp2lst's mark: lst2grp files it
  # as a loop, and says so in its log line and its journal.
  wait_for 30 "lst2grp's loop line for mail 2" \
    grep -qE "lst2grp\[[0-9]+\]: message-id=<$id2> .* handoff=filed status=0 filed=refused/[^ ]* reason=loop: " \
    /var/log/mail.log
  local said
  said=$(message_status "$id2" "article 2")
  status_says "$said" "^grp2lst [^ ]+ mailed newsgroup=$group address=$list status=0\$" \
    "no mailing of article 2"
  status_says "$said" "^lst2grp [^ ]+ loop .*status=0; filed as $root/lst2grp/refused/[^;]*; loop: " \
    "no loop of article 2"
  # The other way: an article that lst2grp made, given to grp2lst (which
  # the feed leaves out by its Path), is not mailed.
  local status=0 out
  out=$(as_news "cd $root/grp2lst && $prefix/bin/grp2lst $(article_files "$id1")" 2>&1) || status=$?
  [ "$status" -eq 255 ] || fail "grp2lst on the article of mail 1: status $status: $out"
  grep -q "': loop: " <<< "$out" || fail "grp2lst on the article of mail 1 did not say loop: $out"
  expect_members_once "$id1" "the list's copy of mail 1, after the article was fed back"

  say "3: failure: INN stopped -> mail deferred -> INN started -> article once"
  stop_innd
  local id3
  id3=$(send_list_mail 3 "Late frost")
  wait_for 60 "deferral of mail 3" mail_deferred "$id3"
  gateway_log "$id3" | grep -q 'status=deferred.*news server not reached' ||
    fail "mail 3 was not deferred for want of the news server"
  mail_queued "$id3" || fail "mail 3 is not in the queue"
  expect_count "article of mail 3 while INN is down" "$(article_count "$id3")" 0
  start_innd
  postqueue -f
  wait_for 60 "article of mail 3 after the flush" article_arrived "$id3"
  wait_for 60 "end of delivery of mail 3" mail_settled "$id3"
  check_article_from_mail "$id3" "Late frost" 3
  expect_members_once "$id3" "the list's copy of mail 3"

  say "5: the gateways' lines in the system's log (/var/log/mail.log)"
  wait_for 30 "lst2grp's line for mail 1" gateway_logged lst2grp "$id1"
  wait_for 30 "grp2lst's line for article 2" gateway_logged grp2lst "$id2"
  grep -hE ' (lst2grp|grp2lst)\[[0-9]+\]: ' /var/log/mail.log | grep -F "$run_id" | sed 's/^/e2e:   /'

  say "6: refusals and mends: posted as (no subject), approved, filed with the reason, posted again"
  check_refusals

  say "7: the mails of tests/corpus/ to the gateway: each posted or filed, none left queued"
  check_corpus

  say "8: a non-member's post: held by the list, never posted"
  check_held_post

  say "9: a 10 MiB post through the list: its body intact"
  check_large_post

  say "10: a burst of 200 posts through the list: each posted once"
  check_burst

  say "11: a cross-posted article: one run of grp2lst, each list's members once"
  check_cross_post

  say "12: lst2grp-post over implicit TLS and by IHAVE; a wrong password, a certificate not the server's"
  check_post_settings

  say "13: one mail to both lists, gathered: one article in both groups"
  check_gathered_post

  say "14: a group pulled by listgate pull: each article once in the list's archive, then none"
  check_pull

  say "15: a Mailman 3 list: Postfix -> LMTP -> Mailman -> lst2grp -> INN, and INN -> grp2lst -> Mailman"
  check_mailman

  say "16: an inbox of public-inbox-nntpd pulled by listgate pull: each message once, byte for byte"
  check_pull_public_inbox
  say "17: proof that the list sent it: a forged mail filed, a DKIM-signed one posted, a changed one filed"
  check_proof
  say "18: the pulled group through spamc and a spamd of the run's own: GTUBE filed as spam; spamd down, the article waits"
  check_spam_filter
  say "19: a stranger on the news side: held, confirmed through the alias, limited, cancelled within its delay"
  check_screening
}

main
