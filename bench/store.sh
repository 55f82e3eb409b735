#!/usr/bin/env bash
# make bench, store engines: a run's work with the store (open, one look-up,
# one new key, a synced commit) at 3 M entries of a 16-byte key and a 16-byte
# value, LMDB (through records/store) against SQLite (WAL, synchronous=FULL),
# each run a fresh process; and the bytes that each takes on disk.
# Usage: bench/store.sh TOOLS_DIR RUNS   (TOOLS_DIR: bench_pair, store_pair)
set -euo pipefail
tools=$(cd "$1" && pwd) runs=$2 entries=${STORE_ENTRIES:-3000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/lmdb" "$work/sqlite" "$work/run"
for engine in lmdb sqlite; do
  "$tools/store_pair" fill $engine "$work/$engine" "$entries"
done
sync
read -r a b ratio < <(cd "$work/run" && "$tools/bench_pair" "$runs" /dev/null "$work/run/stdout" \
  -- "$tools/store_pair" run lmdb "$work/lmdb" "$entries" \
  -- "$tools/store_pair" run sqlite "$work/sqlite" "$entries")
printf '%-46s %10.3f %10.3f %7.3f  (for scale)\n' \
  "11. store, $entries entries, a run: LMDB / SQLite" "$a" "$b" "$ratio"
lmdb_bytes=$("$tools/store_pair" size lmdb "$work/lmdb")
sqlite_bytes=$("$tools/store_pair" size sqlite "$work/sqlite")
printf '%-46s %10.0f %10.0f %7.3f  (for scale)\n' \
  "11. store, $entries entries, MB: LMDB / SQLite" \
  "$((lmdb_bytes / 1000000))" "$((sqlite_bytes / 1000000))" \
  "$(awk -v a="$lmdb_bytes" -v b="$sqlite_bytes" 'BEGIN { printf "%.3f", a / b }')"
