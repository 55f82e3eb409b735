/*
 * Runs the gateway for a single article: either of two early checks may end the process with its
 * own status, else the frame drives the gateway and gives the exit status.
 */
#include "frame/usage.h"
#include "grp2lst/gateway.h"

namespace {

constexpr std::string_view kHelp =
    "Usage: grp2lst [ARTICLE]\n"
    "Turns one news article, from the file ARTICLE (byte for byte) or standard\n"
    "input (a CR before an LF dropped), into a mail for the lists that its\n"
    "newsgroups are routed to, and hands it to the delivery command, with the\n"
    "spool file grp2lst.tmp in the current directory.\n"
    "Exit status 0: handed on; 255: no route for its newsgroups; 75: not handed\n"
    "on, to be tried again; 64 to 78: the delivery command's own. 'listgate\n"
    "check grp2lst' and 'listgate explain grp2lst' show what it makes of its\n"
    "configuration and of an article. See grp2lst(1).\n";

}  // namespace

int main(int argc, char** argv) {
  if (std::optional<int> status = answer_help_or_version(argc, argv, "grp2lst", kHelp)) {
    return *status;
  }
  // Comes second, so that a request for help or the version is answered before this check can
  // refuse.
  if (std::optional<int> status = refuse_root_in_another_users_directory(argc, argv)) {
    return *status;
  }
  // Refers to its own settings, empty until load_settings() fills them; a pull's gateways share
  // one loaded set instead.
  NewsToListGateway gateway;
  return run_gateway(argc, argv, gateway);
}
