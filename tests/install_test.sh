#!/usr/bin/env bash
# What cmake --install lays out under a prefix: the gateways in libexec/listgate
# with links to them in bin, and beside each a link to its configuration in
# etc/listgate, which a gateway started through its bin link reads, and
# which an installation over it leaves as the administrator wrote it; and
# listgate in bin, which reads that configuration as the gateway does; the
# systemd units of listgate pull and of lst2grp's gathering.
# Usage: install_test.sh BUILD_DIR
set -uo pipefail

build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
manifest=$build/install_manifest.txt
saved_manifest=
if [ -e "$manifest" ]; then saved_manifest=$scratch/manifest; cp "$manifest" "$saved_manifest"; fi
restore() {
  if [ -n "$saved_manifest" ]; then cp "$saved_manifest" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$scratch"
}
trap restore EXIT
. "$(dirname "$0")/checks.sh"

prefix=$scratch/prefix
install_once() { cmake --install "$build" --prefix "$prefix" > /dev/null || echo "cmake --install failed"; }
check "first installation" "$(install_once)" ""
for gateway in lst2grp grp2lst; do
  check "$gateway: bin link" "$(readlink "$prefix/bin/$gateway")" "../libexec/listgate/$gateway"
  check "$gateway: configuration link" "$(readlink "$prefix/libexec/listgate/$gateway.cfg")" \
    "$prefix/etc/listgate/$gateway.cfg"
  check "$gateway: no configuration installed" "$(ls -A "$prefix/etc/listgate")" ""
done

# A sample copied as it is posts and delivers through the helpers installed
# beside the gateways.
for sample in lst2grp:lst2grp-post grp2lst:grp2lst-sendmail; do
  command=$(awk 'tolower($1) == "msg2echo" || tolower($1) == "rmail" { print $2 }' \
    "$prefix/share/doc/listgate/examples/${sample%%:*}.cfg")
  check "${sample%%:*} sample: its command" "$command" "$prefix/libexec/listgate/${sample#*:}"
  check "${sample%%:*} sample: its command is installed" "$([ -x "$command" ] && echo yes)" yes
done

# The hand-off writes what it got where the test can see it.
printf '#!/bin/sh\ncat > "%s/handed-off"\n' "$scratch" > "$scratch/handoff"
chmod 755 "$scratch/handoff"
printf 'List gardening@lists.example.org To: local.gardening\nMsg2Echo %s\nGateway test.example\n' "$scratch/handoff" \
  > "$prefix/etc/listgate/lst2grp.cfg"
cp "$prefix/etc/listgate/lst2grp.cfg" "$scratch/written"
mkdir "$scratch/work"
status=0
printf 'From: ann@example.org\nTo: gardening@lists.example.org\nSubject: Seeds\nMessage-ID: <seeds@example.org>\n\nbody\n' |
  (cd "$scratch/work" && "$prefix/bin/lst2grp") || status=$?
check "lst2grp through its bin link: status" "$status" 0
check "lst2grp through its bin link: the routed article" "$(cat "$scratch/handed-off" 2> /dev/null)" \
  "$(printf 'From: ann@example.org\nNewsgroups: local.gardening\nSubject: Seeds\nMessage-ID: <seeds@example.org>\nX-Listgate: test.example mail-to-news\n\nbody')"

# listgate reads what the gateway read, through the same links.
said=$(PATH="$prefix/bin:$PATH" "$prefix/bin/listgate" check lst2grp | grep "^$prefix/libexec/listgate/lst2grp.cfg:1: ")
check "listgate check lst2grp: the installed configuration" "$said" \
  "$prefix/libexec/listgate/lst2grp.cfg:1: route, tried 1st of 1: match text 'gardening@lists.example.org', header name 'To:', newsgroup 'local.gardening'; warning: no proof that the list sent the message (RequireSecret, RequireSender or RequireSignature 'local.gardening' ...): anyone who knows the gateway's address can post as the list"

# The pull's systemd units, the service naming this installation's listgate.
check "listgate-pull.service: its command" \
  "$(sed -n 's/^ExecStart=\([^ ]*\) .*/\1/p' "$prefix/lib/systemd/system/listgate-pull.service")" \
  "$prefix/bin/listgate"
check "listgate-pull.timer: installed" "$(grep -c '^OnUnitActiveSec=' "$prefix/lib/systemd/system/listgate-pull.timer")" 1
# lst2grp's for what "Gather" set aside: the waiter of this installation's
# lst2grp, in lst2grp's directory.
units=$prefix/lib/systemd/system
check "lst2grp-gather.service: its command" "$(sed -n 's/^ExecStart=//p' "$units/lst2grp-gather.service")" \
  "$prefix/bin/lst2grp --post-gathered"
check "lst2grp-gather.service: its directory" \
  "$(sed -n 's/^WorkingDirectory=//p' "$units/lst2grp-gather.service")" /var/spool/listgate/lst2grp
check "lst2grp-gather.timer: installed" "$(grep -c '^OnUnitActiveSec=' "$units/lst2grp-gather.timer")" 1
# systemd reads each unit without a word (an unknown key, a value it cannot
# parse), which it says but does not fail for.
if command -v systemd-analyze > /dev/null; then
  check "systemd-analyze verify: the units" \
    "$(systemd-analyze verify --man=no "$units"/*.service "$units"/*.timer 2>&1)" ""
else
  echo "install_test: no systemd-analyze: the units not verified"
fi

check "second installation" "$(install_once)" ""
check "second installation: the configuration as written" \
  "$(cmp "$scratch/written" "$prefix/etc/listgate/lst2grp.cfg" 2>&1)" ""

checks_passed
