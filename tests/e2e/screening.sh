# make e2e, chain 19: a stranger on the news side (sourced by run.sh).
# A group that listgate pull takes to the gardening list with Confirm, Limit
# and Delay: an unknown poster's article is held; the confirmation request
# reaches the poster's mailbox through Postfix; the poster's reply, through
# the alias that runs listgate confirm, releases the article to each member
# once; a burst from one poster is mailed up to the hour's limit and the
# rest held; an article cancelled within its delay is never mailed, the one
# beside it is once its delay is over.

screened_group=e2e.screened
screened_spool=/var/spool/news/articles/e2e/screened
screen_dir=$root/screen
confirm_address=gardening-confirm@$list_domain
# The alias line that hands a reply to listgate confirm (run.sh's aliases).
confirm_alias="gardening-confirm: \"|$prefix/bin/listgate confirm -c $screen_dir/grp2lst.cfg -d $screen_dir\""

in_screened_spool() { grep -qF "Message-ID: <$1>" "$screened_spool"/* 2> /dev/null; }
gone_from_screened_spool() { ! in_screened_spool "$1"; }
# screen_pull: a pass of listgate pull as news over the screened group;
# sets status and out.
screen_pull() {
  status=0
  out=$(as_news "$prefix/bin/listgate pull --once -c $screen_dir/grp2lst.cfg -d $screen_dir" 2>&1) ||
    status=$?
}
# post_screened ID FROM SUBJECT: an article in the screened group, once INN
# has it.
post_screened() {
  printf 'From: %s\nNewsgroups: %s\nSubject: %s\nMessage-ID: <%s>\n\n%s.\n' \
    "$2" "$screened_group" "$3" "$1" "$3" | "$newsbin/inews" -h
  wait_for 30 "$1 in $screened_spool" in_screened_spool "$1"
}
# screen_outcome ID: the journal's outcomes of the article, in order.
screen_outcome() {
  grep -hF " message-id=<$1> " "$screen_dir"/journal/2* 2> /dev/null |
    sed 's/.* outcome=\([^ ]*\) .*/\1/' | tr '\n' ' ' | sed 's/ $//'
}
request_in_carols_mailbox() { grep -qF "Subject: Confirm your article to $list [" "$carol_mailbox"; }

# check_confirmation: Carol's first article held, her reply releasing it.
check_confirmation() {
  local held_id="e2e-19-held-$run_id@e2e.test" token
  post_screened "$held_id" "Carol <carol@e2e.test>" "Seed potatoes"
  screen_pull
  [ "$status" -eq 0 ] || fail "pull of the stranger's article: status $status: $out"
  [ "$(screen_outcome "$held_id")" = held ] || fail "the stranger's article: $(screen_outcome "$held_id")"
  wait_for 60 "the confirmation request in carol's mailbox" request_in_carols_mailbox
  token=$(grep -F "Subject: Confirm your article to $list [" "$carol_mailbox" | tail -n 1 |
    sed 's/.*\[\([0-9a-f]*\)\]$/\1/')
  [ ${#token} -eq 32 ] || fail "no token in the confirmation request: '$token'"
  expect_count "$held_id in the list's archive while held" "$(archived "$held_id")" 0
  say "  held; the request reached carol's mailbox"
  printf 'From: Carol <carol@e2e.test>\nTo: %s\nSubject: Re: Confirm\nMessage-ID: <e2e-19-reply-%s@e2e.test>\n\nYes, that was me.\n> %s\n' \
    "$confirm_address" "$run_id" "$token" > "$root/mail-19-reply.eml"
  send_mail carol@e2e.test "$confirm_address" "$root/mail-19-reply.eml" ||
    fail "Postfix did not take carol's reply"
  wait_for 60 "the list's copies of $held_id" pulled_to_list "$held_id"
  wait_for 60 "end of delivery of $held_id" mail_settled "$held_id"
  expect_members_once "$held_id" "the list's copy of the confirmed article"
  expect_count "$held_id in the list's archive" "$(archived "$held_id")" 1
  [ "$(screen_outcome "$held_id")" = "held confirmed" ] ||
    fail "the confirmed article: $(screen_outcome "$held_id")"
  say "  the reply through the alias released it to each member once"
}

# check_limit: Carol, allowed now, posts a burst of four; two an hour go.
check_limit() {
  local number id burst=()
  for number in 1 2 3 4; do
    id="e2e-19-burst-$number-$run_id@e2e.test"
    post_screened "$id" "Carol <carol@e2e.test>" "Burst $number"
    burst+=("$id")
  done
  screen_pull
  [ "$status" -eq 0 ] || fail "pull of the burst: status $status: $out"
  for id in "${burst[@]:0:2}"; do
    wait_for 60 "the list's copies of $id" pulled_to_list "$id"
    wait_for 60 "end of delivery of $id" mail_settled "$id"
    expect_members_once "$id" "the list's copy of $id"
  done
  for id in "${burst[@]:2}"; do
    [ "$(screen_outcome "$id")" = limited ] || fail "$id past the limit: $(screen_outcome "$id")"
    expect_count "$id in the list's archive" "$(archived "$id")" 0
  done
  say "  a burst of 4: 2 mailed, 2 held at the limit"
}

# check_delay: Dave, allowed by hand, with a delay of a minute; one of his
# two articles is cancelled meanwhile.
check_delay() {
  as_news "$prefix/bin/listgate allow -c $screen_dir/grp2lst.cfg -d $screen_dir $list dave@e2e.test" \
    > /dev/null || fail "listgate allow dave"
  echo "Delay $list 1" >> "$screen_dir/grp2lst.cfg"
  local kept_id="e2e-19-kept-$run_id@e2e.test" cancelled_id="e2e-19-cancelled-$run_id@e2e.test"
  post_screened "$kept_id" "Dave <dave@e2e.test>" "Mulch"
  post_screened "$cancelled_id" "Dave <dave@e2e.test>" "Cheap seeds"
  screen_pull
  [ "$status" -eq 0 ] || fail "pull of the delayed articles: status $status: $out"
  [ "$(screen_outcome "$kept_id")" = delayed ] || fail "$kept_id: $(screen_outcome "$kept_id")"
  # As a cancel from a peer is carried out (this INN takes none from a
  # reader without its Cancel-Lock).
  "$newsbin/ctlinnd" -s cancel "<$cancelled_id>" > /dev/null
  wait_for 30 "the cancel of $cancelled_id" gone_from_screened_spool "$cancelled_id"
  sleep 61
  screen_pull
  [ "$status" -eq 0 ] || fail "pull after the delay: status $status: $out"
  wait_for 60 "the list's copies of $kept_id" pulled_to_list "$kept_id"
  wait_for 60 "end of delivery of $kept_id" mail_settled "$kept_id"
  expect_members_once "$kept_id" "the list's copy of $kept_id"
  [ "$(screen_outcome "$cancelled_id")" = "delayed cancelled" ] ||
    fail "$cancelled_id: $(screen_outcome "$cancelled_id")"
  expect_count "$cancelled_id in the list's archive" "$(archived "$cancelled_id")" 0
  expect_count "$cancelled_id in ann's mailbox" "$(mail_count "$cancelled_id" "$ann_mailbox")" 0
  say "  the article cancelled within its delay never mailed; the other mailed after it"
}

check_screening() {
  if ! grep -q "^$screened_group " /var/lib/news/active; then
    "$newsbin/ctlinnd" -s newgroup "$screened_group" y e2e > /dev/null
  fi
  rm -rf "$screen_dir"
  install -d -o news -g news -m 700 "$screen_dir"
  printf '%s\n' "List $screened_group $list" \
    "RMail $prefix/libexec/listgate/grp2lst-sendmail -f $list_owner -s $gateway" \
    "Confirm $list" "ConfirmAddress $confirm_address" "Limit $list 2 0" "Log syslog" \
    "Gateway $gateway_name" "$news_server_keys" > "$screen_dir/grp2lst.cfg"
  chmod 644 "$screen_dir/grp2lst.cfg"
  local status out
  screen_pull
  [ "$status" -eq 0 ] || fail "first pull of $screened_group: status $status: $out"
  check_confirmation
  check_limit
  check_delay
}
