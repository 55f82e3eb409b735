#!/usr/bin/env bash
# The helper under contrib/ against stand-ins for INN's programs, so that
# its statuses and its retries are checked without a news server (make e2e
# runs it under the real one).  Usage: helpers_test.sh CONTRIB_DIR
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

checks_passed
