#!/usr/bin/env bash
# The helpers under contrib/ against stand-ins for INN's programs and
# sendmail, so that their statuses, their retries and the header lines they
# write are checked without a news server (make e2e runs them under the
# real one).  Usage: helpers_test.sh CONTRIB_DIR
set -uo pipefail

contrib=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
. "$(dirname "$0")/../checks.sh"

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
