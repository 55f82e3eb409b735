/*
 * Carries out the commands that decide about posters and their held articles: confirm, allow, deny
 * and held. Each reads its options into a ScreeningCall, then enter() loads the settings, changes
 * into grp2lst's directory and opens the store, in that order. What follows works on that store: a
 * poster's state is changed first, and the articles held for it are mailed or filed after. Read
 * transactions are ended before the store is changed.
 */
#include "listgate/screening.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "frame/diagnostics.h"
#include "frame/exit_status.h"
#include "frame/usage.h"
#include "grp2lst/screen.h"
#include "grp2lst/screen_news.h"
#include "grp2lst/screen_release.h"
#include "grp2lst/settings.h"
#include "header/syntax.h"
#include "listgate/report.h"
#include "platform/folder.h"
#include "platform/platform.h"
#include "text/text.h"

namespace {

// The most of a reply that is looked through for its token; the rest is
// read and dropped, so that the mail server's pipe is drained.
constexpr std::size_t kMostReplyBytes = 1 << 20;
// 64 MiB. Input beyond this is left unread, so that an endless stream cannot keep the command
// running.
constexpr std::size_t kMostDrainedBytes = std::size_t{64} << 20;

// What every command takes: grp2lst's configuration and directory, and the
// operands that follow the options.
struct ScreeningCall {
  // Null means that enter() looks for the configuration of the grp2lst on PATH.
  const char* config = nullptr;
  std::string directory = "/var/spool/listgate/grp2lst";
  std::vector<std::string> operands;
  bool expire = false;  // held --expire
  // The real path where there is one, so it still holds after enter() has changed the directory.
  std::string config_path;  // found by enter()
};

// Says one line only, without the list of usages that main.cc's usage_error() adds.
int usage(const char* format, const char* argument) {
  report(format, argument);
  return kExitUsage;
}

// Reads the options; nothing, with the line said, where they are wrong.
std::optional<int> read_call(int argc, char** argv, bool takes_expire, ScreeningCall& call) {
  // Starts after the program and the command. A value returned is the status to exit with;
  // std::nullopt means that the options were read and the caller goes on.
  for (int i = 2; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "-c" || argument == "-d") {
      // Tested before i moves, so argv[i] still names the option in the message.
      if (i + 1 == argc) {
        return usage(argument == "-c" ? "Option '%s' needs a configuration file"
                                      : "Option '%s' needs a directory",
                     argv[i]);
      }
      ++i;
      if (argument == "-c") {
        call.config = argv[i];
      } else {
        call.directory = argv[i];
      }
    } else if (takes_expire && argument == "--expire") {
      // Taken for held alone; with the other commands --expire falls through to the unknown
      // options.
      call.expire = true;
    } else if (argument.size() > 1 && argument.front() == '-') {
      return usage("Unknown option '%s'", argv[i]);
    } else {
      // A lone "-" and an empty argument come here too. How many operands are allowed is for each
      // command to check.
      call.operands.emplace_back(argument);
    }
  }
  return std::nullopt;
}

// The store of a call, opened once. A call that changes the state opens it
// as grp2lst's history, made where missing: what it releases is journaled
// and recorded in the same store, and a process opens a store once. A call
// that only lists opens it for reading, and never makes it.
struct CallStore {
  History history;
  Store reading;
  // Meaningful only after enter() has succeeded, which opens one of the two. The reference lives
  // no longer than this CallStore.
  Store& store() { return history.is_open() ? history.store() : reading; }
};

// The settings, the directory entered and the store opened (for a call
// that `changes` the state, or only reads it); a status where any of that
// fails, with the line said.
std::optional<int> enter(int argc, char** argv, ScreeningCall& call, GroupSettings& settings,
                         CallStore& opened, bool changes) {
  // The steps here depend on their order: the path is made absolute before the directory changes,
  // and the settings are loaded before the journal folder they name is opened. A failure past this
  // check ends in kExitTemporaryFailure, so that a caller such as a mail server tries again.
  if (std::optional<int> status =
          refuse_root_in_another_users_directory(argc, argv, call.directory.c_str())) {
    return *status;
  }
  std::string origin;
  std::string config_path =
      call.config != nullptr ? std::string(call.config) : installed_config_path("grp2lst", origin);
  if (config_path.empty()) return kExitTemporaryFailure;
  // Must come before change_directory(): a relative path given with -c counts from the directory
  // the command was started in.
  if (std::string real = platform::real_path(config_path); !real.empty()) config_path = real;
  call.config_path = config_path;
  std::string refusal;
  SettingsLoad loaded = load_group_settings(config_path, settings, refusal);
  if (loaded != SettingsLoad::kLoaded) {
    report("Couldn't %s configuration file '%s': %s",
           loaded == SettingsLoad::kRefused ? "use" : "read", config_path.c_str(),
           refusal.c_str());
    return kExitTemporaryFailure;
  }
  // From here on relative names, such as a relative journal folder in the settings, count from
  // grp2lst's directory.
  if (!platform::change_directory(call.directory)) {
    report("Couldn't enter grp2lst's directory '%s': %s", call.directory.c_str(),
           platform::last_error_text().c_str());
    return kExitTemporaryFailure;
  }
  // The store is opened in the journal's folder, so without one there is nothing to open.
  if (settings.shared.journal.folder.empty()) {
    report("grp2lst's configuration '%s' keeps no journal, and so no store of posters",
           config_path.c_str());
    return kExitTemporaryFailure;
  }
  std::string failure;
  // A release's hand-off is no repeat check: a day that cannot be read is
  // left for a later run, as the frame leaves it.
  if (changes ? !open_screen_history(settings.shared.journal, false, opened.history, failure)
              : !opened.reading.open(settings.shared.journal.folder, false, failure)) {
    report("%s", failure.c_str());
    return kExitTemporaryFailure;
  }
  return std::nullopt;
}

// The reply on standard input: its first kMostReplyBytes, the rest drained.
bool read_reply(std::string& reply) {
  // Reads in blocks until the input ends, keeping the start of it and counting the whole. Only a
  // read error gives false.
  platform::File input = platform::File::standard_input();
  char buffer[64 * 1024];
  std::size_t total = 0;
  for (;;) {
    long count = input.read(buffer, sizeof buffer);
    if (count < 0) {
      report("Couldn't read standard input: %s", platform::last_error_text().c_str());
      return false;
    }
    if (count == 0) return true;
    std::size_t length = static_cast<std::size_t>(count);
    if (reply.size() < kMostReplyBytes) {
      // Takes just what still fits: with 1048000 bytes kept and a block of 65536, 576 more are
      // added, which makes 1048576. Later blocks are read and dropped.
      reply.append(buffer, std::min(length, kMostReplyBytes - reply.size()));
    }
    // Counts the dropped bytes too, as the limit is on what is read and not on what is kept.
    total += length;
    // Still a success: the kept part is complete, and a token is looked for in that part alone.
    if (total > kMostDrainedBytes) return true;
  }
}

bool valid_pair(const std::string& list, const std::string& address) {
  return is_mail_address(list) && is_mail_address(address);
}

}  // namespace

// Looks for a live token in the reply, allows its poster for its list, mails what is held and only
// then uses up the token.
int run_confirm(int argc, char** argv) {
  ScreeningCall call;
  if (std::optional<int> status = read_call(argc, argv, false, call)) return *status;
  if (!call.operands.empty()) return usage("Unexpected argument '%s'", call.operands[0].c_str());
  std::string reply;
  // Read before enter(), so that the mail server's pipe is drained even when the configuration or
  // the store then fails.
  if (!read_reply(reply)) return kExitTemporaryFailure;
  GroupSettings settings;
  CallStore opened;
  if (std::optional<int> status = enter(argc, argv, call, settings, opened, true)) return *status;
  Store& store = opened.store();
  std::string failure;
  std::optional<TokenEntry> entry;
  std::string token;
  long long now = platform::seconds_now();
  bool expired = false;
  {
    // Lives only in this block, so the read transaction is over before set_poster_state() changes
    // the store. `entry` and `token` are declared outside to outlast it.
    std::optional<Store::Transaction> read = store.read(failure);
    if (!read) {
      report("%s", failure.c_str());
      return kExitTemporaryFailure;
    }
    for (const std::string& candidate : tokens_in(reply)) {
      // False is a failure of the store and ends the run; a candidate that is simply unknown gives
      // true with `entry` empty.
      if (!find_token(*read, candidate, entry, failure)) {
        report("%s", failure.c_str());
        return kExitTemporaryFailure;
      }
      if (!entry) continue;
      token = candidate;
      // A token is already expired in the second it names: with expires 1000 and now 1000 it is
      // refused. The search goes on after an expired one, as a reply may quote several requests,
      // and stops at the first that still holds.
      expired = entry->expires <= now;
      if (!expired) break;
    }
  }
  if (!entry || expired) {
    // `entry` is tested first because the other text reads the poster and the list from it.
    std::string why = !entry ? "the reply holds no token of a pending confirmation request "
                               "(a wrong or used one)"
                             : "its token has expired: the request was for " + entry->poster +
                                   " on " + entry->list;
    report("Not confirmed: %s; nothing is released", why.c_str());
    std::string unjournaled;
    // The list is journaled only when a token named one. The status below is the same whether or
    // not the journal took the line.
    journal_screening(settings, "not-confirmed", "", entry ? entry->list : "", "", why,
                      unjournaled);
    return kExitTokenRefused;
  }
  if (!set_poster_state(store, entry->list, entry->poster, PosterState::kAllowed, failure)) {
    report("%s", failure.c_str());
    return kExitTemporaryFailure;
  }
  int released = 0;
  // On a failure the command ends here with the token unused, so the same reply, delivered again,
  // can still find it and release the rest.
  int status = release_held(settings, opened.history, entry->list, entry->poster, released);
  if (status != 0) return status;
  // Comes last for that reason. If it fails the line is said but the status stays a success,
  // because the articles have been mailed.
  if (!use_token(store, token, *entry, failure)) report("%s", failure.c_str());
  print("Confirmed: " + shown(entry->poster) + " may post to " + shown(entry->list) + "; " +
        std::to_string(released) + " held article" + (released == 1 ? "" : "s") + " mailed\n");
  return finish_output() ? 0 : kExitTemporaryFailure;
}

int run_allow_or_deny(int argc, char** argv) {
  // run() sends only "allow" and "deny" here, so false means deny.
  const bool allow = std::string_view(argv[1]) == "allow";
  ScreeningCall call;
  if (std::optional<int> status = read_call(argc, argv, false, call)) return *status;
  if (call.operands.size() > 2) return usage("Unexpected argument '%s'", call.operands[2].c_str());
  GroupSettings settings;
  CallStore opened;
  // Only LIST and ADDRESS together change anything. With fewer operands the command lists, and
  // enter() opens the store for reading.
  const bool changes = call.operands.size() == 2;
  // Checked before enter(), so a mistyped address ends the command before the store is opened or
  // made.
  if (changes && !valid_pair(call.operands[0], call.operands[1])) {
    return usage("%s", "LIST and ADDRESS are mail addresses (local-part@domain)");
  }
  if (std::optional<int> status = enter(argc, argv, call, settings, opened, changes)) {
    return *status;
  }
  Store& store = opened.store();
  std::string failure;
  if (!changes) {
    std::vector<std::string> posters;
    std::optional<Store::Transaction> read = store.read(failure);
    // `read` is tested first, as there is no transaction to use when it is empty. With no LIST
    // given an empty name is passed.
    if (!read || !posters_in(*read, allow ? "allowed" : "denied",
                             call.operands.empty() ? "" : call.operands[0], posters, failure)) {
      report("%s", failure.c_str());
      return kExitTemporaryFailure;
    }
    for (const std::string& poster : posters) print(shown(poster) + "\n");
    return finish_output() ? 0 : kExitTemporaryFailure;
  }
  const std::string& list = call.operands[0];
  // run_held() puts its ADDRESS through the same function. The two must stay alike, or a poster
  // decided on here would be looked up there under another form.
  const std::string poster = screened_address(call.operands[1]);
  // The decision is stored before the held articles are touched. If a later step fails it stands,
  // and giving the command again takes up the articles that are still held.
  if (!set_poster_state(store, list, poster, allow ? PosterState::kAllowed : PosterState::kDenied,
                        failure)) {
    report("%s", failure.c_str());
    return kExitTemporaryFailure;
  }
  int done = 0;
  if (allow) {
    if (int status = release_held(settings, opened.history, list, poster, done); status != 0) {
      return status;
    }
  } else {
    std::vector<HeldArticle> held;
    std::optional<Store::Transaction> read = store.read(failure);
    if (!read || !held_articles(*read, list, poster, held, failure)) {
      report("%s", failure.c_str());
      return kExitTemporaryFailure;
    }
    // Ends the read transaction before file_held() changes the store. The articles were copied
    // into `held`, so the loop does not need it.
    read.reset();
    for (const HeldArticle& article : held) {
      // Stops at the first article that fails; those before it stay filed, and no count is
      // printed.
      if (!file_held(settings, store, article, kOutcomeDenied,
                     "denied: " + poster + " may not post to " + list, failure)) {
        report("%s", failure.c_str());
        return kExitTemporaryFailure;
      }
      ++done;
    }
  }
  print(std::string(allow ? "Allowed: " : "Denied: ") + poster + " on " + list + "; " +
        std::to_string(done) + " held article" + (done == 1 ? "" : "s") +
        (allow ? " mailed\n" : " filed\n"));
  return finish_output() ? 0 : kExitTemporaryFailure;
}

int run_held(int argc, char** argv) {
  ScreeningCall call;
  if (std::optional<int> status = read_call(argc, argv, true, call)) return *status;
  if (call.operands.size() > 2) return usage("Unexpected argument '%s'", call.operands[2].c_str());
  GroupSettings settings;
  CallStore opened;
  // `expire` stands for `changes`: a sweep mails and files articles and so needs the history,
  // while a plain listing opens the store for reading and never makes one.
  if (std::optional<int> status = enter(argc, argv, call, settings, opened, call.expire)) {
    return *status;
  }
  Store& store = opened.store();
  std::string failure;
  if (call.expire) {
    SweepCounts counts;
    // Given the path that enter() resolved, since the directory has changed by now. std::ref hands
    // the sweep this very object instead of a copy.
    NewsPresence present(call.config_path);
    if (!sweep_held(settings, opened.history, platform::seconds_now(), std::ref(present), counts,
                    failure)) {
      report("%s", failure.c_str());
      return kExitTemporaryFailure;
    }
    print("held articles: " + std::to_string(counts.mailed) + " mailed, " +
          std::to_string(counts.cancelled) + " cancelled before they were mailed, " +
          std::to_string(counts.unconfirmed) + " filed unconfirmed, " +
          std::to_string(counts.waiting) + " waiting still\n");
    return finish_output() ? 0 : kExitTemporaryFailure;
  }
  std::vector<HeldArticle> held;
  std::optional<Store::Transaction> read = store.read(failure);
  // Operands not given are passed as empty strings; ADDRESS is brought to the form that allow and
  // deny use.
  if (!read || !held_articles(*read, call.operands.empty() ? "" : call.operands[0],
                              call.operands.size() < 2 ? "" : screened_address(call.operands[1]),
                              held, failure)) {
    report("%s", failure.c_str());
    return kExitTemporaryFailure;
  }
  for (const HeldArticle& article : held) {
    // One line an article, with fields parted by spaces: time, list, poster, Message-ID and file.
    // Separators inside the list, the poster and the Message-ID are escaped, so that a script can
    // split the line without a strange value shifting its columns.
    print(std::string(platform::utc_time(article.held_at).text) + " " +
          escaped_for_line(article.list, kWordSeparators) + " " +
          escaped_for_line(article.poster, kWordSeparators) + " " +
          escaped_for_line(article.message_id, kWordSeparators) + " " + std::string(kHeldFolder) +
          "/" + article.file + (article.releasing ? " (release cut short)" : "") + "\n");
  }
  return finish_output() ? 0 : kExitTemporaryFailure;
}
