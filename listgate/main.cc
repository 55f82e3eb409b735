// listgate: says what lst2grp or grp2lst would make of a configuration and a
// message, by running their own code, without handing anything off; and
// runs the commands that read the gateways' records (status) or pull a news
// server's articles through grp2lst (pull, grp2lst/pull.h), which hands
// them off as grp2lst does.
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "frame/usage.h"
#include "grp2lst/pull.h"
#include "listgate/check.h"
#include "listgate/explain.h"
#include "listgate/screening.h"
#include "listgate/status.h"
#include "lst2grp/gathering.h"
#include "platform/platform.h"

namespace {

// Each command's usage and help, for "listgate --help" and "listgate
// COMMAND --help". A usage's further lines are indented for "Usage: ".
struct CommandText {
  // Compared with argv[1] in run(), so it must be the exact word typed. A name added to the table
  // also needs a branch in run(): without one the command gets its --help but otherwise ends as an
  // unknown command.
  std::string_view name;
  // Ends with a newline, since usage_text() adds none between one command's text and the next.
  std::string_view usage;
  std::string_view help;
};

// The order here is the order in which usage_text() and help_text() print the commands. Both pick
// a single command by its address in this array, so a CommandText passed to them has to be an
// element of it, not a copy.
constexpr CommandText kCommands[] = {
    {"check", "listgate check [-v] lst2grp|grp2lst [CONFIG]\n",
     "check    shows what the gateway makes of each line of its configuration: a\n"
     "         route, a setting, or ignored and why; then a line that counts them.\n"
     "         Exit status 0: every line used; 1: some line ignored or overridden;\n"
     "         2: the configuration cannot be read.\n"
     "  -v         every line, comments and empty lines too\n"},
    {"explain", "listgate explain lst2grp|grp2lst [-c CONFIG] [--article] [MESSAGE]\n",
     "explain  shows what the gateway would do with MESSAGE (standard input without\n"
     "         it): each header line dropped, kept or changed, the route taken or why\n"
     "         none was, the command line and the exit status. Nothing is run and no\n"
     "         spool file is made. Exit status 0, or 2 when the configuration or the\n"
     "         message cannot be read.\n"
     "  -c CONFIG  the configuration to read\n"
     "  --article  print only the bytes that the command would get on its standard\n"
     "             input; exit status 1 when the gateway would hand nothing off\n"},
    {"status",
     "listgate status [MESSAGE-ID] [--since TIME] [--check [--warn N] [--critical N]\n"
     "                       [--held N] [--silence TIME]] [--lst2grp DIR] [--grp2lst DIR]\n",
     "status   from the gateways' journals: where MESSAGE-ID went and when (exit\n"
     "         status 1 when no journal holds it), or what each gateway did in the\n"
     "         last TIME.\n"
     "  --since TIME  the time looked back on (1h; 30s, 15m, 2d ...)\n"
     "  --check     one line and a monitoring plugin's status: 1 (warning) at N\n"
     "              messages filed, looping, from robots, too late to be gathered\n"
     "              or failed in TIME, or waiting in gather/ past their time\n"
     "              (--warn, 5), 2 (critical) at --critical (20) or when nothing\n"
     "              was handed on for --silence (1d); 1 too at --held N (20)\n"
     "              articles held for confirmation in TIME and not released; else 0\n"
     "  --lst2grp DIR, --grp2lst DIR  the gateway's directory, whose journal/ is\n"
     "              read (/var/spool/listgate/lst2grp, /var/spool/listgate/grp2lst)\n"},
    {"pull",
     "listgate pull [--once] [--every SECONDS] [--start NUMBER] [-c CONFIG]\n"
     "                     [-d DIRECTORY]\n",
     "pull     for each newsgroup that grp2lst's configuration routes, hands on the\n"
     "         articles that its news server (News* keys) has after the last one\n"
     "         handed on, through grp2lst's filter and routes, each once; a group's\n"
     "         first pull starts after its newest article. Exit status 0: every\n"
     "         group through; 75: a group stopped, or the server not reached.\n"
     "  --once      one pass, with a line for each group; else a pass every\n"
     "              --every SECONDS (300) until stopped\n"
     "  --start NUMBER  a group without a mark starts at this article\n"
     "  -c CONFIG       grp2lst's configuration\n"
     "  -d DIRECTORY    grp2lst's directory: spool file, journal, marks under pull/\n"
     "              (/var/spool/listgate/grp2lst)\n"},
    {"confirm", "listgate confirm [-c CONFIG] [-d DIRECTORY] < REPLY\n",
     "confirm  reads a poster's reply to a confirmation request (a pipe alias at\n"
     "         grp2lst's ConfirmAddress runs it), finds the token anywhere in it,\n"
     "         allows the poster for the list and mails what is held for it, in\n"
     "         order. A wrong, used or expired token releases nothing, is said on\n"
     "         standard error and in the journal, and exits 0 all the same, so\n"
     "         that the mail server bounces nothing to a forged sender; 75: to be\n"
     "         tried again.\n"},
    {"allow", "listgate allow [-c CONFIG] [-d DIRECTORY] [LIST [ADDRESS]]\n",
     "allow    with LIST and ADDRESS: allows the poster for the list and mails what\n"
     "         is held for it; else lists the posters allowed, of LIST where given.\n"},
    {"deny", "listgate deny [-c CONFIG] [-d DIRECTORY] [LIST [ADDRESS]]\n",
     "deny     with LIST and ADDRESS: denies the poster for the list (its articles\n"
     "         are filed, no request goes to it) and files what is held for it;\n"
     "         else lists the posters denied, of LIST where given.\n"},
    {"held", "listgate held [-c CONFIG] [-d DIRECTORY] [--expire] [LIST [ADDRESS]]\n",
     "held     lists the articles held for confirmation (of LIST, of ADDRESS\n"
     "         there); --expire files those unconfirmed past ConfirmDays (listgate\n"
     "         pull does so with each pass).\n"
     "  -c CONFIG, -d DIRECTORY  grp2lst's configuration and directory\n"
     "              (/var/spool/listgate/grp2lst), whose journal/ holds the store\n"},
};

// Begins with a newline because the help texts before it end with just one; this gives the empty
// line between them.
constexpr std::string_view kHelpEnd =
    "\n"
    "Without CONFIG, the configuration of the gateway found on PATH: the file\n"
    "beside its program file, as the gateway reads it.\n";

// The usage of every command, or of `command` alone.
std::string usage_text(const CommandText* command = nullptr) {
  // Stays empty until the first usage is added, also when commands before the wanted one are
  // skipped. That is what puts "Usage: " on the first line printed, whichever command it belongs
  // to.
  std::string text;
  for (const CommandText& each : kCommands) {
    if (command != nullptr && &each != command) continue;
    // Both prefixes are seven characters wide, so the commands line up; the further lines inside a
    // usage are indented for the same width.
    text.append(text.empty() ? "Usage: " : "       ").append(each.usage);
  }
  // The space travels with the name: for pull the line reads "listgate pull --help | --version",
  // and with no command "listgate --help | --version", without a double space.
  text.append("       listgate ")
      .append(command != nullptr ? command->name : std::string_view())
      .append(command != nullptr ? " " : "")
      .append("--help | --version\n");
  return text;
}

// Puts the usage first, then an empty line, the help of the chosen command or of the whole table,
// and the note on CONFIG.
std::string help_text(const CommandText* command = nullptr) {
  std::string text = usage_text(command) + "\n";
  for (const CommandText& each : kCommands) {
    if (command == nullptr || &each == command) text.append(each.help);
  }
  return text.append(kHelpEnd);
}

// Says what is wrong, then the usage of the whole table on standard error, so that standard output
// stays empty for a caller that reads it. `format` must hold exactly one %s; a message that needs
// no argument starts with "%s" and is given "".
int usage_error(const char* format, const char* argument) {
  report(format, argument);
  std::string usage = usage_text();
  std::fwrite(usage.data(), 1, usage.size(), stderr);
  return kExitUsage;
}

// The status comes from finish_output(), not from print(): help that could not be written must not
// end as a success.
int print_and_finish(std::string_view text) {
  print(text);
  return finish_output() ? 0 : kExitUnreadable;
}

// Parses status's own arguments into a StatusRequest and hands it to show_status(). The two
// directories are kept apart from the request until the loop is over, because the paths made from
// them depend on options that may stand anywhere.
int run_status(int argc, char** argv) {
  StatusRequest request;
  std::string lst2grp_directory = "/var/spool/listgate/lst2grp";
  std::string grp2lst_directory = "/var/spool/listgate/grp2lst";
  for (int i = 2; i < argc; ++i) {
    std::string_view argument = argv[i];
    // Moves i to the option's value, or gives null and leaves i alone when the option is the last
    // argument. The value is taken as it stands, even if it starts with '-'.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (argument == "--check") {
      request.check = true;
    } else if (argument == "--since" || argument == "--silence") {
      const char* text = value();
      std::optional<long long> seconds = text ? parse_duration(text) : std::nullopt;
      // i depends on what value() did. For "--since 5x" it is at "5x", so the option is at i - 1;
      // for a final "--since" it has not moved. Either way the message names the option, not its
      // value.
      if (!seconds) return usage_error("Option '%s' needs a time such as 30s, 15m, 1h or 2d", argv[i - (text ? 1 : 0)]);
      // No silence is that short: every check would be critical.
      if (argument == "--silence" && *seconds == 0) {
        return usage_error("Option '%s' needs a time longer than 0", "--silence");
      }
      (argument == "--since" ? request.since : request.silence) = *seconds;
    } else if (argument == "--warn" || argument == "--critical" || argument == "--held") {
      const char* text = value();
      std::optional<long long> count = text ? parse_duration(text) : std::nullopt;
      // parse_duration() takes units too, so "5m" would pass for a count; only plain digits get
      // through here. The null test must come first, as `text` is null when count is empty because
      // of a missing value.
      if (!count || std::string_view(text).find_first_not_of("0123456789") != std::string_view::npos) {
        return usage_error("Option '%s' needs a count", argv[i - (text ? 1 : 0)]);
      }
      (argument == "--warn"     ? request.warn
       : argument == "--held" ? request.held_warn
                              : request.critical) = static_cast<long>(*count);
    } else if (argument == "--lst2grp" || argument == "--grp2lst") {
      const char* text = value();
      // With no value i has not moved, so argv[i] is still the option.
      if (text == nullptr) return usage_error("Option '%s' needs a directory", argv[i]);
      (argument == "--lst2grp" ? lst2grp_directory : grp2lst_directory) = text;
    } else if (argument.size() > 1 && argument.front() == '-') {
      // A lone "-" is too short to come here and is taken as the MESSAGE-ID.
      return usage_error("Unknown option '%s'", argv[i]);
    } else if (argument.empty()) {
      // It would ask for the summary, which no MESSAGE-ID does.
      return usage_error("%sAn empty MESSAGE-ID names no message", "");
    } else if (request.message_id.empty()) {
      // An empty message_id means that none was given yet, which is the other reason why an empty
      // operand is refused above: a second operand would slip in after it.
      request.message_id = argv[i];
    } else {
      return usage_error("Unexpected argument '%s'", argv[i]);
    }
  }
  // Built after the loop, so that --lst2grp and --grp2lst count wherever they stand on the command
  // line.
  request.journals = {{"lst2grp", lst2grp_directory + "/journal"},
                      {"grp2lst", grp2lst_directory + "/journal"}};
  // Only lst2grp's directory is used for the gather folder; --grp2lst changes nothing but the
  // journal read.
  request.gather_folder = lst2grp_directory + "/" + std::string(kGatherFolder);
  return show_status(request);
}

// Parses pull's options, then settles the directory and the configuration path before
// pull_groups() takes over. Parsing has to be finished first, as -d decides which directory is
// checked.
int run_pull(int argc, char** argv) {
  PullRequest request;
  request.directory = "/var/spool/listgate/grp2lst";
  const char* config = nullptr;
  for (int i = 2; i < argc; ++i) {
    std::string_view argument = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (argument == "--once") {
      request.once = true;
    } else if (argument == "--every" || argument == "--start") {
      const char* text = value();
      // A missing value becomes an empty text, which fails the number test below like any other
      // text that is not a number.
      std::string_view digits = text != nullptr ? text : "";
      // At most 15 digits, so the largest value is 999999999999999. That fits a long long, and
      // std::stoll can throw neither for its range nor for its form. A sign is refused along with
      // other characters that are not digits.
      bool number = !digits.empty() && digits.size() <= 15 &&
                    digits.find_first_not_of("0123456789") == std::string_view::npos;
      long long given = number ? std::stoll(std::string(digits)) : 0;
      if (argument == "--every") {
        // 0 and 86401 are both refused: a pass needs at least a second between it and the next,
        // and at most a day. The upper bound also makes the cast to int below lose nothing.
        if (!number || given < 1 || given > 86400) {
          return usage_error("Option '%s' needs a number of seconds (1 to 86400)", "--every");
        }
        request.every_seconds = static_cast<int>(given);
      } else {
        if (!number) return usage_error("Option '%s' needs an article number", "--start");
        // Unlike --every, 0 is accepted here.
        request.start = given;
      }
    } else if (argument == "-c" || argument == "-d") {
      const char* text = value();
      if (text == nullptr) {
        // Reached only when value() gave null, so argv[i] still names the option.
        return usage_error(argument == "-c" ? "Option '%s' needs a configuration file"
                                            : "Option '%s' needs a directory",
                           argv[i]);
      }
      if (argument == "-c") {
        config = text;
      } else {
        request.directory = text;
      }
    } else if (argument.size() > 1 && argument.front() == '-') {
      return usage_error("Unknown option '%s'", argv[i]);
    } else {
      return usage_error("Unexpected argument '%s'", argv[i]);
    }
  }
  // A status given here ends the command before the configuration is looked up or a group is
  // pulled.
  if (std::optional<int> status =
          refuse_root_in_another_users_directory(argc, argv, request.directory.c_str())) {
    return *status;
  }
  std::string origin;
  request.config_path = config != nullptr ? std::string(config) : installed_config_path("grp2lst", origin);
  // For a program not found, installed_config_path() has already said why on standard error, so
  // nothing is added here.
  if (request.config_path.empty()) return kExitTemporaryFailure;
  // Read from the directory that the pull works in.
  if (std::string real = platform::real_path(request.config_path); !real.empty()) {
    // A relative name such as "-c my.conf" would otherwise be looked for in the pull's directory
    // rather than in the one the command was started from. If no real path can be found, the name
    // stays as given.
    request.config_path = real;
  }
  return pull_groups(request);
}

// Finds the command in the table, answers --help and --version, then sends argv on to the
// command's own function. check and explain have none: they share the parsing in the second half,
// and differ in which options they take and in what the second operand means.
int run(int argc, char** argv) {
  if (argc < 2) return usage_error("%sNo command given", "");
  std::string_view command = argv[1];
  const CommandText* known = nullptr;
  for (const CommandText& each : kCommands) {
    if (each.name == command) known = &each;
  }
  // "--help" and "--version" are answered alone or after a command, in
  // place of whatever else was given.
  for (int i = known != nullptr ? 2 : 1; i < argc && (known != nullptr || i == 1); ++i) {
    // After a known command the arguments from argv[2] on are searched; otherwise only argv[1] is.
    // So "listgate pull --once --help" shows pull's help, while "listgate nosuch --help" goes on
    // to the unknown-command error. Option values are not skipped: "pull -c --help" is a request
    // for help too.
    std::string_view argument = argv[i];
    if (argument == "--help") return print_and_finish(help_text(known));
    if (argument == "--version") {
      return print_and_finish("listgate " LISTGATE_VERSION "\n"
                              "built with lst2grp and grp2lst " LISTGATE_VERSION "\n");
    }
  }
  // These functions get the whole argv and start at argv[2] themselves.
  if (command == "status") return run_status(argc, argv);
  if (command == "pull") return run_pull(argc, argv);
  if (command == "confirm") return run_confirm(argc, argv);
  if (command == "allow" || command == "deny") return run_allow_or_deny(argc, argv);
  if (command == "held") return run_held(argc, argv);
  bool check = command == "check";
  // What is left is check or explain, so from here on `check` being false means explain.
  if (!check && command != "explain") return usage_error("Unknown command '%s'", argv[1]);

  ExplainRequest request;
  const char* gateway_name = nullptr;
  const char* config = nullptr;
  const char* operand = nullptr;  // check: the configuration; explain: the message
  bool every_line = false;
  for (int i = 2; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (!check && argument == "-c") {
      // i is moved before the test, so with a missing value argv[i] is the null at the end of
      // argv; hence the literal "-c" in the message.
      if (++i == argc) return usage_error("Option '%s' needs a configuration file", "-c");
      config = argv[i];
    } else if (!check && argument == "--article") {
      request.article = true;
    } else if (check && argument == "-v") {
      every_line = true;
    } else if (argument.size() > 1 && argument.front() == '-') {
      // Reached by -c or --article given to check and by -v given to explain as well, since the
      // branches above look at the command. A lone "-" passes on as an operand.
      return usage_error("Unknown option '%s'", argv[i]);
    } else if (gateway_name == nullptr) {
      // The first operand is the gateway, the second goes to `operand`, and a third is an error;
      // options may stand between them.
      gateway_name = argv[i];
    } else if (operand == nullptr) {
      operand = argv[i];
    } else {
      return usage_error("Unexpected argument '%s'", argv[i]);
    }
  }
  if (gateway_name == nullptr) return usage_error("No gateway given to %s", argv[1]);
  const GatewayKind* gateway = find_gateway(gateway_name);
  if (gateway == nullptr) return usage_error("Unknown gateway '%s'", gateway_name);
  // check takes its configuration as an operand, where explain takes it from -c; from here on both
  // have it in `config`.
  if (check) config = operand;
  std::string origin;
  std::string config_path = config != nullptr
                                ? std::string(config)
                                : installed_config_path(std::string(gateway->name), origin);
  if (config_path.empty()) return kExitUnreadable;
  if (check) {
    // Empty when the configuration was named, and then nothing is printed.
    print(origin);
    return check_configuration(*gateway, config_path, every_line);
  }
  request.config_path = config_path;
  // Handed on rather than printed here, because with --article the output may hold nothing but the
  // article's bytes.
  request.origin = origin;
  // Both no MESSAGE and "-" leave message_name null, which stands for standard input.
  if (operand != nullptr && std::strcmp(operand, "-") != 0) request.message_name = operand;
  return explain_message(*gateway, request);
}

}  // namespace

int main(int argc, char** argv) {
  platform::prepare_process();
  try {
    int status = run(argc, argv);
    return status;
  } catch (const std::bad_alloc&) {
    // Another try may well have the memory: never the status of a refusal.
    report("Couldn't go on: out of memory");
    return kExitTemporaryFailure;
  }
}
