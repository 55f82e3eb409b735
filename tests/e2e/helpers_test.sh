#!/usr/bin/env bash
# The helpers under contrib/ against stand-ins for inews, INN's programs and
# sendmail, so that their statuses, their retries and the header lines they
# remove are checked without a news server (make e2e runs them under the
# real one).  Usage: helpers_test.sh CONTRIB_DIR
set -uo pipefail

contrib=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
. "$(dirname "$0")/../checks.sh"

# ------------------------------------------------------------ lst2grp-inews

# The stand-in inews records its arguments and input, and answers with the
# lines and status of the real one (INN 2.7) in the case named by
# INEWS_CASE.  The stand-in getlist answers "LIST ACTIVE pattern m" from the
# groups named in $STAND_IN/moderated, and fails while GETLIST_FAILS is set.
mkdir -p "$scratch/newsbin"
cat > "$scratch/inews" << 'EOF'
#!/bin/sh
printf '%s\n' "$*" > "$STAND_IN/args"
cat > "$STAND_IN/article"
refused() { echo "inews: $1" >&2; echo "inews: article not posted" >&2; exit 1; }
case $INEWS_CASE in
  posted) exit 0 ;;
  spooled) echo "inews: warning: cannot connect to server" >&2
           echo "inews: article will be spooled" >&2; exit 0 ;;
  throttled) echo "inews: warning: 400 paper jam" >&2
             echo "inews: article will be spooled" >&2; exit 0 ;;
  paused) printf 'inews: server doesn'"'"'t want the article: 502 Permission denied\n\n' >&2
          echo "inews: article not posted" >&2; exit 1 ;;
  timeout) refused "no reply from server after sending the article" ;;
  silent) exit 1 ;;
  retry-later) refused "cannot send article to server: 441 436 Can't write history" ;;
  duplicate) refused "cannot send article to server: 441 435 Duplicate" ;;
  from) refused "cannot send article to server: 441 Address in From header field not in Internet syntax" ;;
  no-colon) refused "cannot send article to server: 441 Invalid syntax encountered in header field (unexpected byte, no colon-space, or empty content line): this line has no colon" ;;
  rejected) refused "cannot send article to server: 437 Rejected" ;;
  server-duplicate) refused "cannot send article to server: 441 Duplicate Cc header field" ;;
  inews-duplicate) refused "duplicate header field: Keywords" ;;
  no-space) refused 'no space after colon in "X-Foo:bar..."' ;;
  obsolete) refused "obsolete header field: Relay-Version" ;;
  too-long) refused "header line too long" ;;
  empty) refused "article is empty" ;;
  two-at) refused "Message-ID must have exactly one @" ;;
  control) refused "ask your news administrator to do the cancel for you" ;;
  system-field) refused "cannot set system header field Lines" ;;
esac
EOF
cat > "$scratch/newsbin/getlist" << 'EOF'
#!/bin/sh
[ -z "${GETLIST_FAILS:-}" ] || { echo "getlist: cannot connect to server 127.0.0.1:119: Connection refused" >&2; exit 1; }
[ "$1 $3" = "active m" ] || exit 2
for group in $(echo "$2" | tr , ' '); do
  grep -qxF "$group" "$STAND_IN/moderated" && echo "$group 0000000002 0000000001 m"
done
exit 0
EOF
# The stand-in logger keeps its arguments.
mkdir -p "$scratch/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s/logged"\n' "$scratch" > "$scratch/bin/logger"
chmod 755 "$scratch/inews" "$scratch/newsbin/getlist" "$scratch/bin/logger"
echo local.announce > "$scratch/moderated"
gate=$scratch/gate
mkdir -p "$gate"

# post CASE ARGUMENTS...: the helper in the gateway's directory on the
# message, its standard error in $scratch/stderr.
post() {
  rm -f "$scratch/args" "$scratch/article" "$scratch/logged"
  (cd "$gate" && PATH=$scratch/bin:$PATH STAND_IN=$scratch INEWS=$scratch/inews NEWSBIN=$scratch/newsbin INEWS_CASE=$1 \
    "$contrib/lst2grp-inews" "${@:2}" < "$scratch/message" 2> "$scratch/stderr")
}
filed() { ls "$gate/refused" 2> /dev/null; }
lines_of() { tr '\n' '|' < "$1"; }

printf '%s\n' 'Newsgroups: local.gardening' 'From: Ann <ann@example.net>' 'Subject: Early tomatoes' \
  'Message-ID: <1@example.net>' '' 'Sow them in March.' > "$scratch/message"

# Each case: what inews does, the status the mail server must get, and
# whether the message is filed.
while read -r inews_case expected expected_filed; do
  rm -rf "$gate/refused"
  status=0
  post "$inews_case" -r || status=$?
  check "lst2grp-inews when inews answers $inews_case: status" "$status" "$expected"
  check "lst2grp-inews when inews answers $inews_case: filed" "$(filed | sed 's/.\+/yes/')" \
    "$expected_filed"
done << 'EOF'
posted 0 
spooled 75 
throttled 75 
paused 75 
timeout 75 
silent 75 
retry-later 75 
duplicate 0 
from 0 yes
no-colon 0 yes
rejected 0 yes
server-duplicate 0 yes
inews-duplicate 0 yes
no-space 0 yes
obsolete 0 yes
too-long 0 yes
empty 0 yes
two-at 0 yes
control 0 yes
system-field 0 yes
EOF

# A refusal: the message whole in a file of its own, 0600, after the
# reason; one line on standard error.
rm -rf "$gate/refused"
printf 'Newsgroups: local.gardening\r\nSubject:\r\nFrom: Ann\r\n\r\na\0b\rc\032\nlast' > "$scratch/message"
post from listgate -r
name=$(filed)
check "refused: the line" "$(cat "$scratch/stderr")" \
  "lst2grp-inews: refused, filed as refused/$name: cannot send article to server: 441 Address in From header field not in Internet syntax"
check "refused: the file's mode" "$(stat -c %a "$gate/refused/$name")" 600
check "refused: the reason" "$(head -n 4 "$gate/refused/$name" | sed 's/^Refused: .*/Refused: DATE/' | tr '\n' '|')" \
  "Refused: DATE|Reason: cannot send article to server: 441 Address in From header field not in Internet syntax|Inews: inews: cannot send article to server: 441 Address in From header field not in Internet syntax|Inews: inews: article not posted|"
check "refused: the message after it" \
  "$(tail -n +6 "$gate/refused/$name" | od -An -c | tr -s ' ')" "$(od -An -c < "$scratch/message" | tr -s ' ')"
first_article=$(od -An -c < "$scratch/article")
check "refused: the article offered, its empty Subject mended with the header's line end" \
  "$(echo "$first_article" | tr -s ' ')" \
  "$(printf 'Newsgroups: local.gardening\r\nSubject: (no subject)\r\nFrom: Ann\r\n\r\na\0b\rc\032\nlast' | od -An -c | tr -s ' ')"

# Posted again once mended: the same article, and the file removed; refused
# again: kept.
status=0
post from -p "refused/$name" gate || status=$?
check "posted again, refused again: status" "$status" 65
check "posted again, refused again: kept" "$(filed)" "$name"
status=0
post posted -p "refused/$name" gate || status=$?
check "posted again: status" "$status" 0
check "posted again: the article" "$(od -An -c < "$scratch/article")" "$first_article"
check "posted again: inews's arguments" "$(cat "$scratch/args")" "-h -S -x gate"
check "posted again: removed" "$(filed)" ""
status=0
post posted -p "$scratch/message" || status=$?
check "posted again, a file that was not filed: status" "$status" 66

# The folder of -d, and filings that fail: no folder to be made, a file
# size limit of 1 KiB (bash's unit) under which the helper's temporary
# files fit and the filed message does not.  Neither leaves a file.
printf '%s\n' 'Newsgroups: local.gardening' 'From: Ann' 'Subject: s' '' 'b' > "$scratch/message"
post from -d "$scratch/elsewhere" -r
check "refused, -d: filed there" "$(ls "$scratch/elsewhere" | sed 's/.\+/yes/')" yes
status=0
post from -d "$scratch/message/refused" -r || status=$?
check "refused, the folder cannot be made: status" "$status" 75
rm -rf "$gate/refused"
head -c 880 /dev/zero | tr '\0' x >> "$scratch/message"
status=0
(ulimit -f 1; post from -r) || status=$?
check "refused, the file cannot be written whole: status" "$status" 75
check "refused, the file cannot be written whole: left" "$(filed)" ""

# No Newsgroups line (no route matched): filed, not offered to inews.
rm -rf "$gate/refused"
printf '%s\n' 'From: Ann <ann@example.net>' 'Subject: s' '' 'b' > "$scratch/message"
status=0
post posted -r || status=$?
check "no Newsgroups line: status" "$status" 0
check "no Newsgroups line: inews not run" "$(ls "$scratch/args" 2> /dev/null)" ""
check "no Newsgroups line: the line" "$(cat "$scratch/stderr")" \
  "lst2grp-inews: refused, filed as refused/$(filed): no Newsgroups line: no route of lst2grp matched the message"
check "no Newsgroups line: the system log's line" "$(cat "$scratch/logged" 2> /dev/null)" \
  "-p mail.notice -t lst2grp-inews -- refused, filed as $gate/refused/$(filed): no Newsgroups line: no route of lst2grp matched the message"

# A field that would have inews cancel, replace or create: filed, whatever
# its case, not offered to inews.
for field in 'Control: cancel <1@example.net>' 'also-control: cancel <1@example.net>' \
             'Supersedes: <1@example.net>'; do
  rm -rf "$gate/refused"
  printf '%s\n' 'Newsgroups: local.gardening' 'From: Ann <ann@example.net>' 'Subject: s' "$field" '' 'b' \
    > "$scratch/message"
  status=0
  post posted -r || status=$?
  check "$field: status" "$status" 0
  check "$field: inews not run" "$(ls "$scratch/args" 2> /dev/null)" ""
  check "$field: the line" "$(cat "$scratch/stderr")" \
    "lst2grp-inews: refused, filed as refused/$(filed): a ${field%%:*} field: a message from the list is not carried out as a control message"
done

# A moderated group: filed without -a, approved with it; the server not
# asked is a temporary failure.
printf '%s\n' 'Newsgroups: local.gardening,local.announce' 'From: Ann <ann@example.net>' 'Subject: s' \
  'Approved: ann@example.net' '' 'b' > "$scratch/message"
rm -rf "$gate/refused"
post posted -r
check "moderated: the line" "$(cat "$scratch/stderr")" \
  "lst2grp-inews: refused, filed as refused/$(filed): local.announce is moderated: inews would mail the article to the moderator; -a APPROVER posts it"
check "moderated: inews not run" "$(ls "$scratch/args" 2> /dev/null)" ""
status=0
post posted -a gate@example.org -r || status=$?
check "moderated, -a: status" "$status" 0
check "moderated, -a: the header" "$(sed '/^$/q' "$scratch/article" | lines_of /dev/stdin)" \
  'Newsgroups: local.gardening,local.announce|From: Ann <ann@example.net>|Subject: s|Approved: gate@example.org||'
sed -i 's/,local.announce//' "$scratch/message"
post posted -a gate@example.org -r
check "not moderated, -a: no Approved" "$(grep "^Approved:" "$scratch/article")" ""
status=0
GETLIST_FAILS=yes post posted -a gate@example.org -r || status=$?
check "moderation not known: status" "$status" 75
status=0
(cd "$gate" && STAND_IN=$scratch INEWS=$scratch/inews NEWSBIN=$scratch/none INEWS_CASE=posted \
  "$contrib/lst2grp-inews" -r < "$scratch/message" 2> "$scratch/stderr") || status=$?
check "no getlist: status" "$status" 75
check "no getlist: the line" "$(cat "$scratch/stderr")" \
  "lst2grp-inews: no $scratch/none/getlist, which asks the news server which groups are moderated (INN's, Debian package inn2; NEWSBIN names its directory); to be tried again"

post posted -r
check "inews's arguments, default identity" "$(cat "$scratch/args")" "-h -S -x listgate"
post posted -a gate@example.org -d elsewhere gate -r
check "inews's arguments, identity after options" "$(cat "$scratch/args")" "-h -S -x gate"

# The header handed to inews: delivery and news server fields removed, the
# subject mended, a second field of a name taken once kept under a name of
# its own; fields that may repeat stay as they are.
printf '%s\n' 'Return-Path: <ann@example.net>' 'X-Original-To: gardening-news@example.org' \
  'Delivered-To: gardening-news@example.org' 'Path: news.example.org!not-for-mail' \
  'Newsgroups: local.gardening' 'From: Ann <ann@example.net>' \
  'Injection-Info: news.example.org; posting-host="localhost";' \
  '	logging-data="25829"' 'Subject:  ' 'Xref: news.example.org local.gardening:1' \
  'Cc: Bob <bob@example.net>' 'CC: Carl <carl@example.net>,' '  Dora <dora@example.net>' \
  'cc: Eve <eve@example.net>' 'Comments: one' 'Comments: two' \
  'Message-ID: <1@example.net>' '' 'Path: a body line stays' 'Subject: and so does this' \
  > "$scratch/message"
post posted -r
check "the article handed to inews" "$(cat "$scratch/article")" "$(printf '%s\n' \
  'Newsgroups: local.gardening' 'From: Ann <ann@example.net>' 'Subject: (no subject)' \
  'Cc: Bob <bob@example.net>' 'X-Repeated-CC: Carl <carl@example.net>,' '  Dora <dora@example.net>' \
  'X-Repeated-cc: Eve <eve@example.net>' 'Comments: one' 'Comments: two' \
  'Message-ID: <1@example.net>' '' 'Path: a body line stays' 'Subject: and so does this')"

# A message without Subject gets one at the end of its header, with the
# header's line end; the body goes to inews byte for byte: a NUL, a bare
# CR, byte 26 and a last line without its line end.
printf 'Delivered-To: g@example.org\r\nNewsgroups: g\r\n\r\na\0b\rc\032\nlast' > "$scratch/message"
post posted -r
check "no Subject, and a body passed byte for byte" "$(od -An -c "$scratch/article" | tr -s ' ')" \
  "$(printf 'Newsgroups: g\r\nSubject: (no subject)\r\n\r\na\0b\rc\032\nlast' | od -An -c | tr -s ' ')"

# A line longer than inews takes is folded before blanks into pieces of at
# most 998 bytes that unfold to it, each with the header's line end; a line
# without such a blank is left as it is.
references="References: $(printf '<%04d@example.net> ' $(seq 1 130))"
references=${references% }
long_word="X-Long: $(printf 'x%.0s' $(seq 1 1200))"
unfold() { tr -d '\r' | awk '/^[ \t]/ { line = line $0; next } NR > 1 { print line } { line = $0 } END { print line }'; }
for end in '' $'\r'; do
  label="a long line, ${end:+CR }LF"
  printf 'Newsgroups: g%s\nSubject: s%s\n%s%s\n%s%s\n%s\nb' "$end" "$end" "$references" "$end" \
    "$long_word" "$end" "$end" > "$scratch/message"
  post posted -r
  header=$(sed '/^\r\{0,1\}$/q' "$scratch/article")
  check "$label: continuation lines" "$(grep -c '^[ 	]' <<< "$header")" 2
  check "$label: lines over 998 bytes" \
    "$(tr -d '\r' <<< "$header" | awk 'length($0) > 998 { print substr($0, 1, 7) }')" "X-Long:"
  check "$label: unfolded" "$(unfold <<< "$header" | grep -E '^(References|X-Long):')" \
    "$(printf '%s\n' "$references" "$long_word")"
  check "$label: line ends" "$(grep -c $'\r$' <<< "$header")" "$([ -n "$end" ] && echo 7 || echo 0)"
done

# ------------------------------------------------------------ grp2lst-batch

# INN's programs: innconfval names the outgoing directory, ctlinnd records
# the flushes (and fails while FLUSH_FAILS exists), sm gives the article of
# a token or fails for @gone@.  The stand-in grp2lst records the token of
# the article it got and exits with the status filed for that token.
news=$scratch/news work=$scratch/work
mkdir -p "$news/bin" "$news/outgoing" "$work"
cat > "$news/bin/innconfval" << EOF
#!/bin/sh
[ "\$1" = pathoutgoing ] && echo "$news/outgoing"
EOF
cat > "$news/bin/ctlinnd" << EOF
#!/bin/sh
[ -e "$news/FLUSH_FAILS" ] && exit 1
echo "\$*" >> "$news/flushes"
EOF
cat > "$news/bin/sm" << 'EOF'
#!/bin/sh
[ "$1" = @gone@ ] && { echo "no such article" >&2; exit 1; }
printf 'Newsgroups: local.gardening\nToken: %s\n\nbody\n' "$1"
EOF
cat > "$news/grp2lst" << EOF
#!/bin/sh
token=\$(sed -n 's/^Token: //p' "\$1")
echo "\$token" >> "$news/mailed"
exit \$(cat "$news/status.\$token" 2> /dev/null || echo 0)
EOF
chmod 755 "$news/bin/"* "$news/grp2lst"

batch() {
  NEWSBIN=$news/bin "$contrib/grp2lst-batch" gardening-list "$work" "$news/grp2lst" 2> /dev/null
}
lines() { { tr '\n' ' ' < "$1"; } 2> /dev/null; }

printf '%s\n' @a@ @b@ @c@ @gone@ > "$news/outgoing/gardening-list"
echo 75 > "$news/status.@b@"
echo 255 > "$news/status.@c@"
status=0
batch || status=$?
check "first run: status with a token left" "$status" 75
check "first run: articles handed to grp2lst" "$(lines "$news/mailed")" "@a@ @b@ @c@ "
check "first run: tokens kept" "$(lines "$work/gardening-list.pending")" "@b@ "
check "first run: feed file taken" "$(ls "$news/outgoing")" ""
check "first run: innd told to reopen the feed file" "$(lines "$news/flushes")" "-s flush gardening-list "

rm "$news/status.@b@" "$news/mailed"
echo @d@ > "$news/outgoing/gardening-list"
status=0
batch || status=$?
check "second run: status" "$status" 0
check "second run: articles handed to grp2lst" "$(lines "$news/mailed")" "@b@ @d@ "
check "second run: tokens kept" "$(lines "$work/gardening-list.pending")" ""

# Until innd has reopened the feed file, the taken file may still grow: it
# is not read, and stays for the next run.
rm "$news/mailed"
echo @e@ > "$news/outgoing/gardening-list"
touch "$news/FLUSH_FAILS"
status=0
batch || status=$?
check "flush failing: status" "$status" 75
check "flush failing: articles handed to grp2lst" "$(lines "$news/mailed")" ""
rm "$news/FLUSH_FAILS"
status=0
batch || status=$?
check "after the flush failed: status" "$status" 0
check "after the flush failed: articles handed to grp2lst" "$(lines "$news/mailed")" "@e@ "

# A failure for good (a sysexits status other than 75) sets the article
# aside, whole, and does not try it again; a temporary one keeps it.
rm -f "$news/mailed"
printf '%s\n' @f@ @g@ > "$news/outgoing/gardening-list"
echo 67 > "$news/status.@f@"
echo 1 > "$news/status.@g@"
status=0
errors=$(NEWSBIN=$news/bin "$contrib/grp2lst-batch" gardening-list "$work" "$news/grp2lst" 2>&1) ||
  status=$?
check "failed for good: status with a token left" "$status" 75
check "failed for good: tokens kept" "$(lines "$work/gardening-list.pending")" "@g@ "
check "failed for good: the article set aside" "$(cat "$work/gardening-list.failed/@f@" 2> /dev/null)" \
  "$(printf 'Newsgroups: local.gardening\nToken: @f@\n\nbody')"
check "failed for good: its line" "$(echo "$errors" | grep -c 'gardening-list: @f@: grp2lst exited 67; set aside in ')" 1
rm "$news/status.@f@" "$news/status.@g@" "$news/mailed"
status=0
batch || status=$?
check "after it: status" "$status" 0
check "after it: articles handed to grp2lst" "$(lines "$news/mailed")" "@g@ "

# Without GRP2LST it runs the grp2lst installed beside it.
programs=$scratch/prefix/libexec/listgate
mkdir -p "$programs"
cp "$contrib/grp2lst-batch" "$news/grp2lst" "$programs/"
rm -f "$news/mailed"
echo @h@ > "$news/outgoing/gardening-list"
status=0
NEWSBIN=$news/bin "$programs/grp2lst-batch" gardening-list "$work" 2> /dev/null ||
  status=$?
check "grp2lst beside it: status" "$status" 0
check "grp2lst beside it: articles handed to it" "$(lines "$news/mailed")" "@h@ "

# ------------------------------------------------------------ grp2lst-sendmail

# The stand-in sendmail records its arguments and input, and exits with
# SENDMAIL_STATUS.
cat > "$scratch/sendmail" << 'EOF'
#!/bin/sh
printf '%s\n' "$*" > "$STAND_IN/args"
cat > "$STAND_IN/mail"
exit "$SENDMAIL_STATUS"
EOF
chmod 755 "$scratch/sendmail"

deliver() {
  local status=$1
  shift
  STAND_IN=$scratch SENDMAIL=$scratch/sendmail SENDMAIL_STATUS=$status \
    "$contrib/grp2lst-sendmail" "$@" < "$scratch/article" 2> /dev/null
}

printf '%s\n' 'Path: news.example.org!not-for-mail' 'From: Carol <carol@example.net>' \
  'Sender: news reader' '	<reader@example.net>' 'Subject: Seed swap' 'Message-ID: <2@example.net>' \
  '' 'To: a body line stays' 'Sender: and so does this one' > "$scratch/article"

# Each case: sendmail's status, and the status grp2lst must get.
while read -r sendmail_status expected; do
  status=0
  deliver "$sendmail_status" gardening@example.org || status=$?
  check "grp2lst-sendmail when sendmail exits $sendmail_status" "$status" "$expected"
done << 'EOF'
0 0
75 75
67 67
EOF
status=0
deliver 0 -s gardening-news@example.org || status=$?
check "grp2lst-sendmail without the list's address" "$status" 75

deliver 0 -f gardening-owner@example.org -s gardening-news@example.org gardening@example.org
check "sendmail's arguments, envelope sender given" "$(cat "$scratch/args")" \
  "-oi -f gardening-owner@example.org -- gardening@example.org"
check "the mail with the list's To and the gateway's Sender" "$(cat "$scratch/mail")" "$(printf '%s\n' \
  'To: gardening@example.org' 'Sender: gardening-news@example.org' \
  'Path: news.example.org!not-for-mail' 'From: Carol <carol@example.net>' 'Subject: Seed swap' \
  'Message-ID: <2@example.net>' '' 'To: a body line stays' 'Sender: and so does this one')"
deliver 0 gardening@example.org
check "sendmail's arguments, no envelope sender" "$(cat "$scratch/args")" "-oi -- gardening@example.org"
check "without -s the article's Sender stays" "$(sed -n '/^$/q;1p;/^Sender:/,/^Subject:/p' "$scratch/mail")" \
  "$(printf '%s\n' 'To: gardening@example.org' 'Sender: news reader' '	<reader@example.net>' \
  'Subject: Seed swap')"
deliver 0 gardening@example.org misc@example.org
check "a cross-posted article: sendmail's arguments" "$(cat "$scratch/args")" \
  "-oi -- gardening@example.org misc@example.org"
check "a cross-posted article: every list in To" "$(sed -n 1p "$scratch/mail")" \
  "To: gardening@example.org, misc@example.org"

# The body goes to sendmail byte for byte: a NUL, a bare CR, byte 26 and a
# last line without its line end, after a header with CR LF line ends,
# which the added field takes too.
printf 'To: someone@example.net\r\nSubject: s\r\n\r\na\0b\rc\032\nlast' > "$scratch/article"
deliver 0 gardening@example.org
check "a body passed byte for byte" "$(od -An -c "$scratch/mail" | tr -s ' ')" \
  "$(printf 'To: gardening@example.org\r\nSubject: s\r\n\r\na\0b\rc\032\nlast' | od -An -c | tr -s ' ')"

checks_passed
