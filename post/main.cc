/*
 * Starts the posting command: answers a call for help or the version by itself and leaves the rest
 * to run_poster(), whose result becomes the exit status.
 */
#include "frame/usage.h"
#include "post/poster.h"

namespace {

// The options are spelled out again in post/poster.cc, in read_options() and in its usage line: a
// change to one needs the others.
constexpr std::string_view kHelp =
    "Usage: lst2grp-post [-r] [-a APPROVER] [-d FOLDER] [-f SENDER] [-c CONFIG]\n"
    "                    [PATH-IDENTITY] < ARTICLE\n"
    "       lst2grp-post [-a APPROVER] [-c CONFIG] -p FILE [PATH-IDENTITY]\n"
    "lst2grp's posting command: checks and mends the header of the article on\n"
    "standard input and posts it over NNTP to the news server that lst2grp's\n"
    "configuration names; an article that can never be posted as it is is filed.\n"
    "  -r             accepted and ignored (lst2grp appends it)\n"
    "  -a APPROVER    an Approved field, for a moderated group\n"
    "  -d FOLDER      where to file (else the configuration's Refused)\n"
    "  -f SENDER      the envelope sender, for a missing From (else SENDER)\n"
    "  -c CONFIG      the configuration to read\n"
    "  -p FILE        post again a message that a filing holds\n"
    "  PATH-IDENTITY  the name put into Path (listgate)\n"
    "Exit status 0: posted, posted already or filed; 75: kept, to be tried\n"
    "again; with -p, 65: refused again and left filed, 66: FILE is no filing;\n"
    "64: started on a terminal. See lst2grp-post(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Comes first because run_poster() goes on to load the configuration and read the article. An
  // empty result means that the run is to go on.
  if (std::optional<int> status = answer_help_or_version(
          argc, argv, {.name = "lst2grp-post", .help = kHelp, .configuration = "lst2grp.cfg"})) {
    return *status;
  }
  return run_poster(argc, argv);
}
