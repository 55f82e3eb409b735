// grp2lst-sendmail: grp2lst's delivery command for a list manager. Hands the
// mail that grp2lst spooled (its standard input) to sendmail for the list
// addresses given, with "To: ADDRESS, ..." and, with -s, "Sender: SENDER" in
// front of the header in place of any field of those names; the rest of the
// header and the body pass byte for byte.
#pragma once

// One whole run with the program's arguments; gives the exit status:
// sendmail's, or 75 (EX_TEMPFAIL) when the mail could not be handed over
// whole, sendmail was killed or not started, or the command line is wrong.
int run_delivery(int argc, char** argv);
