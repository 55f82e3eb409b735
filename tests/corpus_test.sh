#!/usr/bin/env bash
# Both gateways, as whole programs, on the realistic messages under
# tests/corpus/: each message goes through each gateway once on standard input
# and once named as the argument, in a sandbox of its own, and what the
# hand-off command gets is checked against a model of the rule of README.md
# ("Guarantees", byte-exact pass-through) written here, apart from the
# gateways' code:
#   - the body, from the empty line that ends the header on, byte for byte;
#   - every header line handed off is one of the message (in order), the
#     subject line less its tag, or the one inserted "Newsgroups:" line
#     (lst2grp, before the first header line that a route matches);
#   - an ordinary header line stays, a dropped one and its continuation lines go;
#   - the exit status, the command's argument, and no spool file left behind.
# Usage: corpus_test.sh BIN_DIR CORPUS_DIR
set -euo pipefail

bin=$(cd "$1" && pwd)
corpus=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
results=$scratch/results
mkdir "$results" "$scratch/programs"
# One copy of the programs for every run, taken before the first.
cp "$bin/lst2grp" "$bin/grp2lst" "$scratch/programs/"

# Each run leaves NAME.GATEWAY.MODE.{status,stderr,args,left} and, when the
# hand-off command ran, .out in $results.
for message in "$corpus"/*; do
  name=${message##*/}
  for gateway in lst2grp grp2lst; do
    sandbox=$(mktemp -d "$scratch/sandbox.XXXXXX")
    mkdir "$sandbox/bin" "$sandbox/work"
    cp "$scratch/programs/$gateway" "$sandbox/bin/$gateway"
    printf '#!/bin/sh\nprintf "%%s\\n" "$*" > %s/args\nexec cat > %s/handed-off\n' \
      "$sandbox" "$sandbox" > "$sandbox/bin/record"
    chmod 755 "$sandbox/bin/record"
    if [ "$gateway" = lst2grp ]; then
      printf 'List gardening@lists.example.org To: local.gardening\nList [garden] Subject: local.gardening\nClearSubject Yes\nMsg2Echo %s/bin/record\nGateway test.example\n' \
        "$sandbox" > "$sandbox/bin/lst2grp.cfg"
    else
      printf 'List local.gardening gardening@lists.example.org\nRMail %s/bin/record\nGateway test.example\n' \
        "$sandbox" > "$sandbox/bin/grp2lst.cfg"
    fi
    for mode in stdin file; do
      key=$results/$name.$gateway.$mode
      rm -f "$sandbox/args" "$sandbox/handed-off"
      status=0
      if [ "$mode" = stdin ]; then
        (cd "$sandbox/work" && PATH="$sandbox/bin:/usr/bin:/bin" "$sandbox/bin/$gateway" \
          < "$message") 2> "$key.stderr" || status=$?
      else
        (cd "$sandbox/work" && PATH="$sandbox/bin:/usr/bin:/bin" "$sandbox/bin/$gateway" \
          "$message" < /dev/null) 2> "$key.stderr" || status=$?
      fi
      echo "$status" > "$key.status"
      if [ -d "$sandbox/work/refused" ]; then
        mv "$sandbox/work/refused"/* "$key.filed" && rmdir "$sandbox/work/refused"
      fi
      rm -rf "$sandbox/work/journal"
      ls -A "$sandbox/work" > "$key.left"
      if [ -e "$sandbox/handed-off" ]; then mv "$sandbox/handed-off" "$key.out"; fi
      if [ -e "$sandbox/args" ]; then mv "$sandbox/args" "$key.args"; fi
    done
    rm -rf "$sandbox"
  done
done

python3 - "$corpus" "$results" << 'PYTHON'
import os, re, sys

corpus, results = sys.argv[1:]

# The corpus, one message a line, with grp2lst's exit status: 0 when its
# "Newsgroups:" header field names local.gardening, else 255 (nothing handed
# off). lst2grp always exits 0: it posts a message that a route takes, and
# files one that none does.
TABLE = """
crlf-long-header-line-exactly-8194.eml        255
crlf-mailman-plain.eml                        255
crlf-multipart-mixed-base64.eml               255
ctrl-z-and-nul-in-body.eml                    255
header-only-no-empty-line.eml                 255
header-only-no-final-lf.eml                   255
inline-forward-header-lines-in-body.eml       255
last-header-cc-folded.eml                     255
last-header-precedence.eml                    255
last-header-received-folded.eml               255
leading-empty-line.eml                        255
long-body-line-html.eml                       255
long-header-line-exactly-8194.eml             255
long-references-header.eml                    255
mailman-message-rfc822-forward.eml            255
mailman-mime-digest.eml                       255
mailman-plain.eml                             255
mailman3-multipart-alternative.eml            255
mixed-line-ends-bare-cr.eml                   255
mlmmj-quoted-reply-from-lines.eml             255
news-crlf.news                                0
news-crosspost.news                           0
news-fidonet-echomail.news                    0
news-from-mail-gate-last-header-dropped.news  0
news-local-gardening.news                     0
news-multipart-mixed-base64.news              0
news-quoted-newsgroups.news                   0
news-unrouted-quotes-routed-group.news        255
no-body.eml                                   255
pgp-signed-multipart.eml                      255
rfc1153-plain-digest.eml                      255
sympa-folded-subject-blank-continuation.eml   255
sympa-multipart-mixed-base64.eml              255
"""
grp2lst_status = dict((line.split()[0], int(line.split()[1]))
                      for line in TABLE.splitlines() if line.strip())

LIMIT = 8194  # the longest piece of a line
# The fields that only a news server or a moderator sets: lst2grp keeps them
# under a prefix, grp2lst drops them.
NEWS_SERVER = [b'Newsgroups:', b'Path:', b'Control:', b'Also-Control:', b'Supersedes:',
               b'Approved:', b'Xref:', b'Injection-Info:', b'Injection-Date:',
               b'NNTP-Posting-Host:', b'NNTP-Posting-Date:', b'Followup-To:', b'Distribution:']
KEPT_PREFIX = b'X-Original-'
DROPPED = {
    'lst2grp': [b'From', b'Received:', b'To:', b'Precedence:', b'Cc:'],
    'grp2lst': [b'From', b'Received:', b'To:', b'Distribution:', b'Cc:', b'Newsgroups:',
                b'X-FTN-SEEN-BY:'] + NEWS_SERVER,
}
ADDRESS = {'lst2grp': b'-r\n', 'grp2lst': b'gardening@lists.example.org\n'}
INSERTED = b'Newsgroups: local.gardening\n'
WHITE = b' \t\n\x0b\x0c\r'

def field_name(line):
    """The name of the field that `line` begins, lowered, or None: printable
    ASCII bytes but the colon, blanks, a colon."""
    end = 0
    while end < len(line) and 33 <= line[end] <= 126 and line[end] != ord(':'):
        end += 1
    colon = end
    while colon < len(line) and line[colon] in b' \t':
        colon += 1
    if end == 0 or colon == len(line) or line[colon] != ord(':'):
        return None
    return line[:end].lower()

def named(line, name):
    """Whether `line` belongs to header name `name`: its field in any case
    where the name has a colon, else the name byte for byte and white space."""
    if name.endswith(b':'):
        return field_name(line) == name[:-1].lower()
    return (field_name(line) is None and line.startswith(name) and len(line) > len(name)
            and line[len(name)] in WHITE)

def split(data, stdin, translate=True):
    """(header pieces, each with a flag: begins at a line start; body) by the
    rule: from standard input, every CR LF becomes LF first (`translate`) and
    only LF is an empty line; from a named file CR LF is one as well."""
    if stdin and translate:
        data = data.replace(b'\r\n', b'\n')
    header, pos, at_start = [], 0, True
    while pos < len(data):
        lf = data.find(b'\n', pos, pos + LIMIT)
        end = lf + 1 if lf >= 0 else min(pos + LIMIT, len(data))
        piece = data[pos:end]
        if at_start and (piece == b'\n' or (piece == b'\r\n' and not stdin)):
            return header, data[pos:]
        header.append((piece, at_start))
        at_start = piece.endswith(b'\n')
        pos = end
    return header, b''

def verdicts(header, gateway):
    """'keep', 'drop' or 'prefix' (keep with KEPT_PREFIX) for each header
    piece: a line is kept, dropped or renamed by its name, and what continues
    it (a folded line, the later pieces of an over-long line) is kept or
    dropped with it."""
    out, current = [], 'keep'
    for piece, at_start in header:
        if at_start and piece[0] not in WHITE:
            if any(named(piece, n) for n in DROPPED[gateway]):
                current = 'drop'
            elif gateway == 'lst2grp' and any(named(piece, n) for n in NEWS_SERVER):
                out.append('prefix')
                current = 'keep'
                continue
            else:
                current = 'keep'
        out.append(current)
    return out

def untagged(piece):
    """The forms a subject line may take: as it is, less its tag, less tag and blank."""
    forms = [piece]
    if named(piece, b'Subject:'):
        tag = piece.index(b':') + 2
        if piece[tag - 1:tag] in (b' ', b'\t') and piece[tag:tag + 1] == b'[' and b']' in piece[tag + 1:]:
            rest = piece[piece.index(b']', tag + 1) + 1:]
            forms.append(piece[:tag] + rest)
            if rest[:1] in (b' ', b'\t'):
                forms.append(piece[:tag] + rest[1:])
    return sorted(forms, key=len, reverse=True)

ATEXT = r"[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]"
DOT_ATOM = ATEXT + '+(?:\\.' + ATEXT + '+)*'
MSG_ID = re.compile('<' + DOT_ATOM + '@(?:' + DOT_ATOM + r'|\[[\x21-\x5a\x5e-\x7e]*\])>')

def field_value(piece):
    """The value of a field's first line, blanks and line end left out."""
    return piece[piece.index(b':') + 1:].strip(b' \t\r\n')

def msg_id_verdicts(header, verdicts_):
    """lst2grp keeps the first valid Message-ID and renames every other."""
    found = False
    out = list(verdicts_)
    for i, (piece, at_start) in enumerate(header):
        if at_start and piece[0] not in WHITE and named(piece, b'Message-ID:'):
            value = field_value(piece)
            valid = len(value) <= 250 and MSG_ID.fullmatch(value.decode('latin-1')) is not None
            if valid and not found:
                found = True
            else:
                out[i] = 'prefix'
    return out, found

# What lst2grp and grp2lst add at the end of the header.
ADDED = {
    'lst2grp': re.compile(rb'X-Listgate: test\.example mail-to-news\n(References: <[^>\n]*>\n)?'
                          rb'(Message-ID: <listgate\.[0-9a-f]{16}@test\.example>\n)?'),
    'grp2lst': re.compile(rb'X-Listgate: test\.example news-to-mail\n'),
}

def route_line(header):
    """lst2grp: the first header line that a route matches, or None."""
    for i, (piece, at_start) in enumerate(header):
        if not at_start or piece[0] in WHITE:
            continue
        value = piece[piece.index(b':') + 2:] if field_name(piece) else b''
        if ((named(piece, b'To:') and b'gardening@lists.example.org' in value)
                or (named(piece, b'Subject:') and b'[garden]' in value)):
            return i
    return None

def check_header(out_header, header, gateway, route):
    """A list of problems of the handed-off header against the message's."""
    got = b''.join(piece for piece, _ in out_header)
    problems, pos, inserted_at = [], 0, None
    all_verdicts = verdicts(header, gateway)
    if gateway == 'lst2grp':
        all_verdicts, _ = msg_id_verdicts(header, all_verdicts)
    for i, ((piece, at_start), verdict) in enumerate(zip(header, all_verdicts)):
        if i == route:
            if got.startswith(INSERTED, pos):
                pos += len(INSERTED)
                inserted_at = i
            else:
                problems.append('no %r before header line %d %r' % (INSERTED, i + 1, piece[:60]))
        if verdict == 'drop':
            continue
        forms = untagged(piece) if at_start else [piece]
        if verdict == 'prefix':
            forms = [KEPT_PREFIX + piece]
        form = next((f for f in forms if got.startswith(f, pos)), None)
        if form is not None:
            pos += len(form)
        else:
            problems.append('header line %d lost: %r' % (i + 1, piece[:60]))
    # A last header line without its line end is ended before the added lines.
    if pos < len(got) and got[pos:pos + 1] == b'\n' and pos > 0 and got[pos - 1:pos] != b'\n':
        pos += 1
    added = ADDED[gateway].match(got, pos)
    if added is None:
        problems.append('no added lines at %d: %r' % (pos, got[pos:pos + 80]))
    else:
        pos = added.end()
    if pos != len(got):
        problems.append('unexpected header bytes at %d: %r' % (pos, got[pos:pos + 60]))
    return problems

runs = failures = 0
def fail(name, gateway, mode, what):
    global failures
    failures += 1
    print('FAIL %s %s %s: %s' % (name, gateway, mode, what))

names = sorted(os.listdir(corpus))
for name in sorted(set(grp2lst_status) - set(names)):
    fail(name, '-', '-', 'in the table but not in the corpus')
for name in names:
    if name not in grp2lst_status:
        fail(name, '-', '-', 'not in the table')
        continue
    data = open(os.path.join(corpus, name), 'rb').read()
    for gateway in ('lst2grp', 'grp2lst'):
        for mode in ('stdin', 'file'):
            runs += 1
            key = os.path.join(results, '%s.%s.%s' % (name, gateway, mode))
            read = lambda ext: open(key + ext, 'rb').read() if os.path.exists(key + ext) else None
            status = int(read('.status'))
            expected = 0 if gateway == 'lst2grp' else grp2lst_status[name]
            if status != expected:
                fail(name, gateway, mode, 'exit status %d, expected %d; stderr %r'
                     % (status, expected, read('.stderr')))
            if read('.left'):
                fail(name, gateway, mode, 'left in the directory: %r' % read('.left'))
            out = read('.out')
            filed = read('.filed')
            header, body = split(data, mode == 'stdin')
            route = route_line(header) if gateway == 'lst2grp' else None
            if expected == 255:
                if out is not None:
                    fail(name, gateway, mode, 'handed off though not routed')
                continue
            if gateway == 'lst2grp' and route is None:
                if out is not None:
                    fail(name, gateway, mode, 'posted though not routed')
                if filed is None or not filed.startswith(b'Refused: ') or b'\n\n' not in filed:
                    fail(name, gateway, mode, 'not filed: %r' % (filed or b'')[:80])
                    continue
                out = filed[filed.index(b'\n\n') + 2:]
            elif out is None:
                fail(name, gateway, mode, 'nothing handed off')
                continue
            elif read('.args') != ADDRESS[gateway]:
                fail(name, gateway, mode, 'command arguments %r' % read('.args'))
            # The handed-off bytes are not translated again: split them as
            # they are, with the empty line of the run's mode.
            out_header, out_body = split(out, mode == 'stdin', translate=False)
            if out_body != body:
                at = next((i for i in range(min(len(body), len(out_body)))
                           if body[i] != out_body[i]), min(len(body), len(out_body)))
                fail(name, gateway, mode, 'body differs at byte %d of %d (got %d): expected %r, got %r'
                     % (at, len(body), len(out_body), body[at:at + 20], out_body[at:at + 20]))
            for problem in check_header(out_header, header, gateway, route):
                fail(name, gateway, mode, problem)

print('corpus: %d messages, %d runs, %d failures' % (len(names), runs, failures))
sys.exit(1 if failures else 0)
PYTHON
