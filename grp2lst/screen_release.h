// What becomes of the articles that screening held (grp2lst/screen.h):
// released to their list once their poster is allowed, through grp2lst's
// hand-off as the frame runs it (the delivery command, the journal line
// "confirmed"); or filed in the Refused folder, with a journal line, once
// they stand unconfirmed for "ConfirmDays" or their poster is denied.
//
// A release is marked in the store (synced) before its hand-off and its
// entry goes once the hand-off has succeeded, so that an entry found still
// marked is one whose release a crash cut short: it may have been mailed,
// and it is filed, never mailed again.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "grp2lst/screen.h"
#include "grp2lst/settings.h"
#include "records/history.h"
#include "records/store.h"

// Releases the articles held for `poster` on `list`, in order, from the
// current directory (grp2lst's): `released` counts those mailed. The
// screening's state is in the store of `history` (open: see
// open_screen_history()), which each hand-off's journal line is recorded
// in too. Gives 0, or the hand-off's status where one fails (what follows
// it stays held), or kExitTemporaryFailure, with the line said, where the
// store fails.
int release_held(const GroupSettings& settings, History& history, std::string_view list,
                 std::string_view poster, int& released);

// Files the held `article` in the Refused folder with `reason`, journals it
// as `outcome`, and forgets it. False, with `failure`, where that fails
// (the article then stays held).
bool file_held(const GroupSettings& settings, Store& store, const HeldArticle& article,
               std::string_view outcome, const std::string& reason, std::string& failure);

// Whether the news server still has an article, by its Message-ID.
enum class ArticlePresence { kThere, kGone, kUnknown };
using PresenceCheck = std::function<ArticlePresence(std::string_view message_id)>;

// What a sweep did.
struct SweepCounts {
  int unconfirmed = 0;  // filed: their posters did not confirm in time
  int mailed = 0;       // their hour or their delay came
  int cancelled = 0;    // gone from the server within their delay
  int waiting = 0;      // due, and left for a later sweep
};

// Takes each held article that is due at `now`: one whose poster has not
// confirmed within ConfirmDays is filed; one past a limit is mailed where
// the hour now allows it, else left for the next hour; one delayed is
// mailed where `present` finds it on the news server still, forgotten with
// a journal line where it is gone, and left where that cannot be told.
// False, with `failure`, where the store or a filing fails. `history` as
// for release_held().
bool sweep_held(const GroupSettings& settings, History& history, long long now,
                const PresenceCheck& present, SweepCounts& counts, std::string& failure);

// A journal line of screening's own (time and outcome first), for what no
// run of grp2lst's says: a refused token, an article filed by the sweep.
bool journal_screening(const GroupSettings& settings, std::string_view outcome,
                       std::string_view message_id, std::string_view list,
                       std::string_view filed, std::string_view reason, std::string& failure);
