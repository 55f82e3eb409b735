#!/bin/sh
# Before anything is built: the Debian packages that the make targets named
# need and that are missing.  Run as root, it installs them; otherwise it
# names them with the apt-get line that installs them, and fails.
# Usage: prerequisites.sh TARGET...   (build test fuzz deb memcheck
# stress e2e; each but build needs build's too)
set -u

missing=
need() { missing="$missing $1"; }
has() { command -v "$1" > /dev/null 2>&1; }

for target; do
  case $target in
    build)
      has make || need make
      has cmake || need cmake
      has g++ || need g++
      # The programs are linked statically, the C library included.
      [ -e "$(gcc -print-file-name=libc.a 2> /dev/null)" ] || need libc6-dev
      has gzip || need gzip
      # make builds the tests too.
      [ -e /usr/include/gtest/gtest.h ] || need libgtest-dev
      [ -e /usr/include/gmock/gmock.h ] || need libgmock-dev
      # lst2grp-post's TLS: the system's OpenSSL.
      [ -e /usr/include/openssl/ssl.h ] || need libssl-dev
      # lst2grp's DKIM check, lst2grp-dkim: the system's libopendkim.
      [ -e /usr/include/opendkim/dkim.h ] || need libopendkim-dev
      # The store (records/store.cc): LMDB, linked in statically.
      [ -e /usr/include/lmdb.h ] || need liblmdb-dev ;;
    test)
      # The corpus test's model of the gateways.
      has python3 || need python3
      # lst2grp-post's tests make their certificates with it.
      has openssl || need openssl
      # The man pages are rendered as man renders them, warnings checked.
      has groff || need groff-base
      # The journal's test of its syncs traces the system calls.
      has strace || need strace ;;
    fuzz)
      # The fuzz targets: clang with its libFuzzer run-time.
      has clang++ || need clang
      ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a > /dev/null 2>&1 ||
        need libclang-rt-dev ;;
    deb)
      # CPack's dependency list and Debian's hardening flags, and the check.
      has dpkg-shlibdeps || need dpkg-dev
      has file || need file
      has lintian || need lintian ;;
    memcheck)
      has valgrind || need valgrind
      # Its stage lines count the tests from ctest's report, as make test's.
      has python3 || need python3 ;;
    stress) [ -x /usr/bin/time ] || need time ;;
    e2e)
      # The second news server that listgate pull reads from, beside INN
      # (tests/e2e/run.sh installs INN, Postfix and the list manager itself,
      # with the answers that their set-up asks for).
      has public-inbox-nntpd || need public-inbox
      # The spam filter's chain: SpamAssassin's spamc, and a spamd that the
      # run starts on a loopback port of its own.
      has spamc || need spamc
      [ -x /usr/sbin/spamd ] || need spamd ;;
    *) echo "prerequisites: unknown target '$target'" >&2; exit 64 ;;
  esac
done
# Each package once, in the order first named.
missing=$(printf '%s\n' $missing | awk 'NF && !seen[$0]++' | tr '\n' ' ')
missing=${missing% }
[ -n "$missing" ] || exit 0

if [ "$(id -u)" -ne 0 ] || ! has apt-get; then
  echo "prerequisites: missing: $missing; as root: apt-get install $missing" >&2
  exit 1
fi
apt-get update -qq < /dev/null || { echo "prerequisites: apt-get update failed" >&2; exit 1; }
# What apt-get will install, with what these need, and the disk it takes,
# said before it starts (on a fresh Debian 12, make test's: about 150
# packages, 1.1 GiB).
# shellcheck disable=SC2086
plan=$(apt-get install -s $missing < /dev/null 2> /dev/null | sed -n 's/^Inst \([^ ]*\) .*/\1/p')
count=$(printf '%s\n' $plan | grep -c .)
# shellcheck disable=SC2086
mib=$(apt-cache show --no-all-versions $plan < /dev/null 2> /dev/null |
  awk '/^Installed-Size:/ { kib += $2 } END { printf "%d", kib / 1024 }')
echo "prerequisites: installing $missing: $count packages with what they need, about $mib MiB of disk"
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 $missing \
  < /dev/null > /dev/null || { echo "prerequisites: apt-get install $missing failed" >&2; exit 1; }
