# Sourced by the bench rows that use INN on 127.0.0.1: starts innd where it
# is not answering, and stop_inn_if_started stops it again; inn_answering
# tells whether it answers.
newsbin=/usr/lib/news/bin
port_open() { (exec 3<> /dev/tcp/127.0.0.1/119) 2> /dev/null; }
inn_answering() { port_open && "$newsbin/ctlinnd" -s -t 5 mode > /dev/null 2>&1; }
inn_started=no
if ! port_open; then
  # Without the descriptors above 2: innd keeps what it was started with.
  (for fd in /proc/self/fd/*; do fd=${fd##*/}; [ "$fd" -le 2 ] || eval "exec $fd>&-"; done
   /etc/init.d/inn2 start > /dev/null 2>&1) || true
  inn_started=yes
  for _ in $(seq 150); do port_open && break; sleep 0.2; done
fi
stop_inn_if_started() { [ "$inn_started" = no ] || /etc/init.d/inn2 stop > /dev/null 2>&1; }
