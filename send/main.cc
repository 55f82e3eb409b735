/*
 * Answers a request for help or the version first, and otherwise passes the arguments on unchanged
 * to run_delivery, whose result becomes the exit status.
 */
#include "frame/usage.h"
#include "send/delivery.h"

namespace {

constexpr std::string_view kHelp =
    "Usage: grp2lst-sendmail [-f ENVELOPE-SENDER] [-s SENDER] ADDRESS... < MAIL\n"
    "grp2lst's delivery command for a list manager: mails the article that grp2lst\n"
    "handed over to each ADDRESS through /usr/sbin/sendmail -oi, with a To field\n"
    "that names them in place of the article's own.\n"
    "  -f ENVELOPE-SENDER  the envelope sender, where bounces go\n"
    "  -s SENDER           a Sender field, in place of the article's\n"
    "Exit status 0: handed to sendmail; 75: not, to be tried again; 64 to 78:\n"
    "sendmail's own. See grp2lst-sendmail(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Presence decides here, not the value: a status of 0 held in the optional ends the run too,
  // before any mail is handed over.
  if (std::optional<int> status = answer_help_or_version(
          argc, argv, {.name = "grp2lst-sendmail", .help = kHelp, .reads_configuration = false})) {
    return *status;
  }
  return run_delivery(argc, argv);
}
