#!/bin/sh
# A message of SIZE_MIB MiB (default 1024), generated and streamed, through
# each gateway, and through grp2lst and its delivery command grp2lst-sendmail:
# the hand-off must get exactly the expected bytes, and the peak memory of
# the gateway (with its command) must not grow with the message (compared
# with a 1 MiB run; ALLOWED_GROWTH_KIB, default 1024).
# Usage: tests/large_message.sh BIN_DIR [SIZE_MIB]
set -eu
bin=$(cd "$1" && pwd)
size_mib=${2:-1024}
allowed_growth_kib=${ALLOWED_GROWTH_KIB:-1024}
command -v /usr/bin/time >/dev/null || { echo "large_message: needs /usr/bin/time (Debian package time)" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/large-message-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin" "$scratch/work"

# The hand-off stand-in keeps only a digest of what it read.
cat > "$scratch/bin/digest" <<SCRIPT
#!/bin/sh
sha256sum | cut -d' ' -f1 > "$scratch/handed-off"
SCRIPT
chmod +x "$scratch/bin/digest"

# Body lines of many lengths, some above the 8194-byte line limit.
body() {
  awk 'BEGIN { for (n = 0; ; n++) { printf "%d %s\n", n, substr(filler, 1, (n * 7919) % 12000) } }' \
    filler="$(head -c 12000 /dev/zero | tr '\0' 'b')" | head -c "$(($1 * 1024 * 1024))"
}

# run NAME CONFIG HEADERS KEPT_HEADERS SIZE_MIB: prints the peak memory in KiB.
run() {
  cp "$bin/$1" "$scratch/bin/$1"
  printf '%s' "$2" > "$scratch/bin/$1.cfg"
  expected=$({ printf '%s' "$4"; body "$5"; } | sha256sum | cut -d' ' -f1)
  rm -f "$scratch/handed-off"
  { printf '%s' "$3"; body "$5"; } |
    (cd "$scratch/work" && /usr/bin/time -f %M -o "$scratch/peak" "$scratch/bin/$1") ||
    { echo "large_message: $1 failed on $5 MiB" >&2; exit 1; }
  if [ "$(cat "$scratch/handed-off")" != "$expected" ]; then
    echo "large_message: $1 handed off other bytes than expected for $5 MiB" >&2
    exit 1
  fi
  rm -rf "$scratch/work/journal"
  [ -z "$(ls "$scratch/work")" ] || { echo "large_message: $1 left a spool file" >&2; exit 1; }
  tail -n 1 "$scratch/peak"
}

check() {
  small=$(run "$@" 1)
  large=$(run "$@" "$size_mib")
  echo "${label:-$1}: peak memory ${small} KiB for 1 MiB, ${large} KiB for $size_mib MiB, bytes intact"
  if [ $((large - small)) -gt "$allowed_growth_kib" ]; then
    echo "large_message: $1 grew by $((large - small)) KiB" >&2
    exit 1
  fi
}

check lst2grp "List big@ To: local.big
ClearSubject Yes
Msg2Echo $scratch/bin/digest
Gateway test.example
" "From owner Mon Dec 21 10:00:00 2026
Received: by x
To: big@lists.example.org
Subject: [big] a large message
Message-ID: <big@lists.example.org>

" "Newsgroups: local.big
Subject: a large message
Message-ID: <big@lists.example.org>
X-Listgate: test.example mail-to-news

"
check grp2lst "List local.big big@lists.example.org
RMail $scratch/bin/digest
Gateway test.example
" "Path: news!x
Newsgroups: local.big
Subject: a large message

" "Subject: a large message
X-Listgate: test.example news-to-mail

"
cp "$bin/grp2lst-sendmail" "$scratch/bin/"
SENDMAIL=$scratch/bin/digest label="grp2lst and grp2lst-sendmail" check grp2lst "List local.big big@lists.example.org
RMail $scratch/bin/grp2lst-sendmail -s big-news@example.org
Gateway test.example
" "Path: news!x
Newsgroups: local.big
To: someone@example.org
Subject: a large message

" "To: big@lists.example.org
Sender: big-news@example.org
Subject: a large message
X-Listgate: test.example news-to-mail

"
