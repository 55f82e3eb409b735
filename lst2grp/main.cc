/*
 * Starts the lst2grp program and picks which of its two jobs this run does. A call for help or the
 * version, then a refusal to run as root in another user's directory, can each end the run with a
 * status of its own. Otherwise one gateway object serves either the waiter, which posts gathered
 * articles, or the handling of a single message.
 */
#include "frame/usage.h"
#include "lst2grp/gathering.h"
#include "platform/platform.h"
#include "lst2grp/gateway.h"

namespace {

constexpr std::string_view kHelp =
    "Usage: lst2grp [MESSAGE]\n"
    "       lst2grp --post-gathered\n"
    "Turns one mailing list message, from the file MESSAGE (byte for byte) or\n"
    "standard input (a CR before an LF dropped), into a news article for the\n"
    "group that a route of the configuration names, and hands it to the posting\n"
    "command, with the spool file lst2grp.tmp in the current directory; a\n"
    "message that no route takes is filed instead.\n"
    "Exit status 0: handed on or filed; 75: neither, to be tried again; 64 to\n"
    "78: the posting command's own. 'listgate check lst2grp' and 'listgate\n"
    "explain lst2grp' show what it makes of its configuration and of a message.\n"
    "With --post-gathered: posts the articles that \"Gather\" set aside in the\n"
    "current directory, each when its time comes, and ends when none is left.\n"
    "See lst2grp(1).\n";

}  // namespace

int main(int argc, char** argv) {
  if (std::optional<int> status = answer_help_or_version(argc, argv, "lst2grp", kHelp)) {
    return *status;
  }
  if (std::optional<int> status = refuse_root_in_another_users_directory(argc, argv)) {
    return *status;
  }
  ListToNewsGateway gateway;
  // The waiter that a run started, or one started by hand; a message
  // file of that name is read as any other.
  if (argc == 2 && argv[1] == kWaiterArgument && platform::real_path(argv[1]).empty()) {
    return run_later_turns(argc, argv, gateway);
  }
  // With a further argument after `--post-gathered`, argc is 3, so the run comes here and not to
  // the waiter.
  return run_gateway(argc, argv, gateway);
}
