#!/usr/bin/env bash
# The programs and their man pages agree: each page renders without a
# warning; build/bin holds the programs and nothing else, each with its page;
# every program of this package that a page shows exists; every program,
# and listgate's every command, answers --help and --version with status 0,
# and its usage names each option that its page's synopsis shows.
# Usage: programs_test.sh SOURCE_DIR BIN_DIR VERSION
set -uo pipefail

source_dir=$(cd "$1" && pwd)
bin=$(cd "$2" && pwd)
version=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
. "$(dirname "$0")/checks.sh"

# The programs: those built, and the scripts installed beside them.
programs=$(cd "$bin" && ls)
scripts=grp2lst-batch
path_of() { if [ "$1" = grp2lst-batch ]; then echo "$source_dir/contrib/$1"; else echo "$bin/$1"; fi; }

# ---------------------------------------------------------------- the pages

if ! command -v groff > /dev/null; then
  check "groff, to render the pages (tools/prerequisites.sh test)" "missing" "there"
fi
pages=$(cd "$source_dir/docs" && ls ./*.1 | sed 's|^\./||; s|\.1$||')
for page in $pages; do
  # As man renders it (the input's encoding by preconv, tables by tbl) in
  # the C locale of a minimal system and in a UTF-8 one.
  for device in ascii utf8; do
    warnings=$(LC_ALL=C.UTF-8 groff -k -t -mandoc -T$device -ww -z "$source_dir/docs/$page.1" 2>&1)
    check "$page(1) renders for $device without a warning" "$warnings" ""
  done
done
check "a page for each program, and a program for each page" \
  "$(printf '%s\n' $programs $scripts | sort | tr '\n' ' ')" "$(printf '%s\n' $pages | sort | tr '\n' ' ')"

# Each name of this package's programs that a page shows (the systemd
# units of listgate pull and of lst2grp's gathering aside).
for page in $pages; do
  shown=$(sed 's/\\-/-/g; s/\(listgate-pull\|lst2grp-gather\)\.\(service\|timer\)//g' "$source_dir/docs/$page.1" |
    grep -oE '\b(lst2grp|grp2lst|listgate)[a-z0-9-]*' | sort -u)
  for name in $shown; do
    there=no
    for program in $programs $scripts; do [ "$name" = "$program" ] && there=yes; done
    check "$page(1) shows $name, a program of the package" "$there" yes
  done
done

# ---------------------------------------------------------- --help, --version

# The options that a page's synopsis shows.
synopsis_options() {
  awk '/^\.SH SYNOPSIS/ { on = 1; next } /^\.SH/ { on = 0 } on' "$source_dir/docs/$1.1" |
    sed 's/\\-/-/g' | grep -oE '(^|[ "])--?[a-zA-Z][a-zA-Z0-9-]*' | tr -d ' "' | sort -u
}

answers() {  # NAME ARGUMENT...: the status and what it printed
  local status=0
  "$@" > "$scratch/out" 2> "$scratch/err" < /dev/null || status=$?
  echo "$status $(head -c 200 "$scratch/err")"
}

for program in $programs $scripts; do
  file=$(path_of "$program")
  check "$program --help" "$(answers "$file" --help)" "0 "
  help=$(cat "$scratch/out")
  check "$program --help begins with its usage" "$(head -n 1 "$scratch/out" | cut -d ' ' -f 1-2)" \
    "Usage: $program"
  for option in $(synopsis_options "$program"); do
    case $option in --help | --version) continue ;; esac
    case " $(echo $help | tr -d '[]|,') " in
      *" $option "*) named=yes ;;
      *) named=no ;;
    esac
    check "$program --help names $option" "$named" yes
  done
  check "$program --version" "$(answers "$file" --version)" "0 "
  check "$program --version says it" "$(head -n 1 "$scratch/out")" "$program $version"
done

# listgate's commands, as its usage names them.
commands=$("$bin/listgate" --help | sed -n 's/^\(Usage:\)\{0,1\} *listgate \([a-z][a-z]*\).*/\2/p' | sort -u)
check "listgate's commands" "$(echo $commands)" "allow check confirm deny explain held pull status"
for command in $commands; do
  check "listgate $command --help" "$(answers "$bin/listgate" "$command" --help)" "0 "
  check "listgate $command --help: its usage" "$(head -n 1 "$scratch/out" | cut -d ' ' -f 1-3)" \
    "Usage: listgate $command"
  check "listgate $command --version" "$(answers "$bin/listgate" "$command" --version)" "0 "
done

# ------------------------------------------------------------- grp2lst-batch

# What stops a run is its own line, not the shell's.
batch=$source_dir/contrib/grp2lst-batch
mkdir "$scratch/site" "$scratch/news"
check "grp2lst-batch without INN" \
  "$(NEWSBIN=$scratch/news answers "$batch" feed "$scratch/site" /bin/true)" \
  "75 grp2lst-batch: feed: no INN program $scratch/news/innconfval (is INN installed? NEWSBIN names its directory)"
for program in innconfval ctlinnd sm; do printf '#!/bin/sh\n' > "$scratch/news/$program"; done
chmod 755 "$scratch/news/"*
check "grp2lst-batch in a directory that is not there" \
  "$(NEWSBIN=$scratch/news answers "$batch" feed "$scratch/gone" /bin/true)" \
  "75 grp2lst-batch: feed: couldn't enter the directory $scratch/gone"
check "grp2lst-batch without grp2lst" \
  "$(NEWSBIN=$scratch/news answers "$batch" feed "$scratch/site" "$scratch/gone")" \
  "75 grp2lst-batch: feed: no program $scratch/gone to run (the third argument names it)"
check "grp2lst-batch with too many arguments" "$(answers "$batch" a b c d | head -n 1)" \
  "64 Usage: grp2lst-batch SITE DIRECTORY [GRP2LST]"

checks_passed
