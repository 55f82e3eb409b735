# Sourced by the shell tests: check NAME GOT EXPECTED counts a check and
# shows a failed one; checks_passed prints the counts and fails when any
# check failed.
passed=0 failed=0

check() {
  if [ "$2" = "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL: %s\n  expected: %s\n  got:      %s\n' "$1" "$3" "$2"
  fi
}

checks_passed() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
