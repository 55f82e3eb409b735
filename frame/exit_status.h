// The exit statuses of every program of the family, in one table. The
// gateways and their helpers are run by a mail or news server and speak
// sysexits to it: 75 keeps a message to be tried again, and a hand-off
// command's own status in 64 to 78 is passed up as it is, since that command
// has already told a temporary failure from a permanent one.
#pragma once

// listgate: a configuration or message that cannot be read.
constexpr int kExitUnreadable = 2;

// listgate status, as a monitoring check reads it: a warning, a critical
// state, a state that cannot be told.
constexpr int kExitCheckWarning = 1;
constexpr int kExitCheckCritical = 2;
constexpr int kExitCheckUnknown = 3;

// The sysexits range (sysexits.h), of which the family uses the values below.
constexpr int kFirstSysexitsStatus = 64;
constexpr int kLastSysexitsStatus = 78;
constexpr bool is_sysexits_status(int status) {
  return status >= kFirstSysexitsStatus && status <= kLastSysexitsStatus;
}

// EX_USAGE: a program started by hand the wrong way, which nothing was
// asked of yet (listgate's words; lst2grp-post at a terminal).
constexpr int kExitUsage = 64;
// lst2grp-post -p: the message was refused again and stays filed.
constexpr int kExitRefusedAgain = 65;
// lst2grp-post -p: the file named is not one that a filing made.
constexpr int kExitNotFiled = 66;

// listgate confirm: a reply whose token is wrong, used or expired is taken,
// with a line on standard error and in the journal, and released nothing:
// a failure status would have the mail server bounce the reply to its
// sender, which is as often forged (the token is all that counts), and a
// bounce to a forged sender is mail that nobody asked for.
constexpr int kExitTokenRefused = 0;

// EX_TEMPFAIL: a run that could not pass its message on, so that the mail or
// news server keeps the message and tries again.
constexpr int kExitTemporaryFailure = 75;

// grp2lst: no route for the article's newsgroups (nothing handed on, and
// nothing to try again).
constexpr int kExitNotRouted = 255;
