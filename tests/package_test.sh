#!/usr/bin/env bash
# The Debian package of make deb: lintian finds nothing to report, not even
# at its pedantic and informational levels, and dpkg installs, upgrades and
# removes it without touching the administrator's configuration.  The dpkg
# part runs as root on a machine where the package is not installed, and
# leaves the machine as it found it.  Usage: package_test.sh DEB_BUILD_DIR
set -uo pipefail

deb=$(ls "$1"/listgate_*.deb 2> /dev/null | tail -n 1)
[ -n "$deb" ] || { echo "package_test: no listgate_*.deb in $1" >&2; exit 1; }
. "$(dirname "$0")/checks.sh"

report=$(lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$deb" 2>&1 |
  grep -v 'running with root privileges')
check "lintian --pedantic --display-info" "$report" ""

if [ "$(id -u)" -ne 0 ]; then
  echo "package_test: not root: dpkg part left out"
elif dpkg-query -W -f '${Status}' listgate 2> /dev/null | grep -q 'ok installed'; then
  echo "package_test: listgate is installed here: dpkg part left out"
else
  scratch=$(mktemp -d)
  config_dir_was_there=no
  [ -d /etc/listgate ] && config_dir_was_there=yes
  [ "$config_dir_was_there" = no ] || [ -z "$(ls -A /etc/listgate)" ] ||
    { echo "package_test: /etc/listgate holds files: dpkg part left out"; exit 1; }
  finish() {
    dpkg --purge listgate > /dev/null 2>&1
    rm -f /etc/listgate/lst2grp.cfg
    [ "$config_dir_was_there" = yes ] || rmdir /etc/listgate 2> /dev/null
    rm -rf "$scratch"
  }
  trap finish EXIT
  dpkg_quietly() { dpkg "$@" > "$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; echo failed; }; }

  check "dpkg --install" "$(dpkg_quietly --install "$deb")" ""
  mkdir "$scratch/work"
  message='From: ann@example.org\nTo: gardening@lists.example.org\nSubject: Seeds\nMessage-ID: <seeds@example.org>\n\nbody\n'
  status=0
  errors=$(printf "$message" | (cd "$scratch/work" && /usr/bin/lst2grp) 2>&1) || status=$?
  check "unconfigured: status" "$status" 75
  check "unconfigured: its line names the file to write and the sample" "$errors" \
    "Couldn't read configuration file '/etc/listgate/lst2grp.cfg' (named by the link /usr/libexec/listgate/lst2grp.cfg): No such file or directory; create it from the sample /usr/share/doc/listgate/examples/lst2grp.cfg"

  printf '#!/bin/sh\ncat > "%s/handed-off"\n' "$scratch" > "$scratch/handoff"
  chmod 755 "$scratch/handoff"
  printf 'List gardening@lists.example.org To: local.gardening\nMsg2Echo %s\nGateway test.example\n' "$scratch/handoff" \
    > /etc/listgate/lst2grp.cfg
  cp /etc/listgate/lst2grp.cfg "$scratch/written"
  status=0
  printf "$message" | (cd "$scratch/work" && /usr/bin/lst2grp) || status=$?
  check "configured in /etc/listgate: status" "$status" 0
  check "configured in /etc/listgate: the routed article" "$(cat "$scratch/handed-off" 2> /dev/null)" \
    "$(printf 'From: ann@example.org\nNewsgroups: local.gardening\nSubject: Seeds\nMessage-ID: <seeds@example.org>\nX-Listgate: test.example mail-to-news\n\nbody')"

  # The pull's units, the service running the package's listgate; the timer
  # not enabled.
  check "listgate-pull.service: its command" \
    "$(sed -n 's/^ExecStart=//p' /usr/lib/systemd/system/listgate-pull.service)" \
    "/usr/bin/listgate pull --once -d /var/spool/listgate/grp2lst"
  check "listgate-pull.timer: not enabled" \
    "$(ls /etc/systemd/system/timers.target.wants/listgate-pull.timer 2>&1 | grep -vc 'No such')" 0
  # lst2grp's for what "Gather" set aside, the same way.
  check "lst2grp-gather.service: its command" \
    "$(sed -n 's/^ExecStart=//p' /usr/lib/systemd/system/lst2grp-gather.service)" \
    "/usr/bin/lst2grp --post-gathered"
  check "lst2grp-gather.timer: not enabled" \
    "$(ls /etc/systemd/system/timers.target.wants/lst2grp-gather.timer 2>&1 | grep -vc 'No such')" 0

  status=0
  found=$(listgate check lst2grp 2>&1) || status=$?
  check "listgate check finds the installed configuration: status" "$status" 0
  check "listgate check finds the installed configuration: the file" \
    "$(grep -c '/etc/listgate/lst2grp.cfg' <<< "$found")" 1
  check "dpkg --install again" "$(dpkg_quietly --install "$deb")" ""
  check "installed again: the configuration" "$(cmp "$scratch/written" /etc/listgate/lst2grp.cfg 2>&1)" ""
  check "dpkg --remove" "$(dpkg_quietly --remove listgate)" ""
  check "removed: the configuration" "$(cmp "$scratch/written" /etc/listgate/lst2grp.cfg 2>&1)" ""
  check "removed: no program left" \
    "$(ls /usr/bin/lst2grp /usr/libexec/listgate /usr/lib/systemd/system/listgate-pull.timer \
       /usr/lib/systemd/system/lst2grp-gather.timer 2>&1 |
       grep -vc 'No such')" 0
  check "dpkg --purge" "$(dpkg_quietly --purge listgate)" ""
  check "purged: the configuration" "$(cmp "$scratch/written" /etc/listgate/lst2grp.cfg 2>&1)" ""
fi

checks_passed
