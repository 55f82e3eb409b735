#!/bin/sh
# Runs every fuzz target for SECONDS seconds, starting from its committed seed
# corpus. New inputs and any crashing one go under the build directory, so the
# committed corpus stays as it is.
# Usage: fuzz/run.sh BUILD_DIR SECONDS
set -eu
build=$1
seconds=$2
here=$(dirname "$0")
for target in config lst2grp grp2lst nntp gather journal; do
  found="$build/corpus/$target"
  mkdir -p "$found"
  echo "fuzz: $target for $seconds s"
  # -max_len reaches past the line limit (8194 bytes); -timeout makes a hang a
  # failure.
  "$build/bin/${target}_fuzz" -max_total_time="$seconds" -max_len=20000 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$build/" "$found" "$here/corpus/$target" \
    2>"$build/$target.log" || { tail -n 40 "$build/$target.log"; exit 1; }
  grep -E '^stat::number_of_executed_units' "$build/$target.log" || true
done
