// The journal: what a gateway did with each message, one line a message, in
// files of a day each ("FOLDER/YYYYMMDD", the day in UTC) in the gateway's
// directory, so that an administrator can tell where a message went and
// when, and a gateway can tell a message it has handed on already. A line:
//
//   time=2026-12-24T10:13:55Z outcome=posted message-id=<a@b> size=4171
//     newsgroup=local.gardening header=To: handoff=exited-0 status=0
//
// on one line: "time=" and "outcome=" first, then the words of the run's log
// line, the free text of "reason=" or "error=" last. Lines are appended in
// one write each, under the run's lock, into room reserved before the
// hand-off, and, where the line stops a repeat, written to storage before
// the run ends; files older than the days kept go when a day's file is begun.
// A line costs a run an open and its checks (what the file is, its last
// byte), a reservation, a write, a sync where it stops a repeat, and a
// close: the folder is made, looked through and written to storage only
// when a day begins.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// Where a gateway keeps its journal; no folder: none.
struct JournalSettings {
  std::string folder;
  int days = 30;
};

class Journal {
 public:
  // Opens today's file in `settings.folder` (made where it is missing) for
  // appending; when it is new (empty), first removes the day files older
  // than `settings.days` and writes the folder's names to storage, so that
  // the file's lines are not lost with its name (and a new folder's name,
  // in the folder that holds it). Only a regular file of its own is written
  // to: a FIFO, a link, a folder or a file of further names at the day's
  // name is refused, never waited for or written through. On failure
  // `failure` says what failed and why.
  bool open(const JournalSettings& settings, std::string& failure);

  // Makes the file's storage hold `size` bytes past its end, so that a line
  // of that size appended after the hand-off cannot fail for want of room
  // (a full disk, the run's file size limit). False, with `failure`, where
  // it cannot: the message is then not to be handed off, as it could not be
  // journaled. Where the file system cannot reserve room, true.
  bool reserve(std::size_t size, std::string& failure);

  // Appends `line`, its line end included, in one write, and with `synced`
  // writes it to storage before it returns: a line that stops a repeat
  // (grp2lst's, which keeps an article from being mailed again) must outlast
  // a crash; one that only tells where a message went may be left to the
  // system, as lst2grp's (the news server's history stops a repeated post).
  // A last line that a crash or a full disk left without its end is ended
  // first, so that `line` stands on a line of its own.
  bool append(std::string_view line, bool synced, std::string& failure);

  // The day file's name ("YYYYMMDD"), and where in it the line that
  // append() wrote begins (nothing where that could not be told).
  const std::string& day() const { return day_; }
  std::optional<std::size_t> line_offset() const { return line_offset_; }

 private:
  platform::File file_;
  std::string path_;
  std::string day_;
  std::optional<std::size_t> line_offset_;
  bool torn_ = false;  // the file's last line has no line end
};

// The longest line that a journal reader takes: a longer one is no line that
// a gateway wrote, and is passed over, so that a day of any content is read
// in as much memory as this.
inline constexpr std::size_t kLongestJournalLine = 1 << 20;

// One line of a journal, as read back, without its line end; valid as long
// as the reader hands it.
struct JournalLine {
  std::string_view text;
  // The value of `key` ("outcome", "message-id", ...): up to the next blank,
  // or for "reason" and "error" to the end; empty when the line has none.
  std::string_view value(std::string_view key) const;
  long long seconds() const;  // of its time; 0 when unreadable
};

// How a day's reading ended.
enum class DayScan { kRead, kStopped, kUnreadable, kGone };

// Reads day files in pieces, each a run of whole lines, line ends included,
// through one buffer: a day of any size takes no more memory than its
// longest line or 64 KiB, and is neither copied whole nor cleared first. A
// line longer than kLongestJournalLine is passed over, so the buffer never
// grows past that, whatever the file holds.
class DayReader {
 public:
  // Hands `use` the day file `path` from byte `from` on, piece by piece,
  // each with where in the file it begins, and last the line that a crash
  // cut short, if any; stops where `use` returns true. A file that is gone
  // since the folder was read holds nothing (kGone); one that is not a
  // regular file or cannot be read is kUnreadable, with `failure`.
  DayScan scan(const std::string& path, std::uint64_t from,
               const std::function<bool(std::string_view piece, std::uint64_t offset)>& use,
               std::string& failure);
  // Where in the file the last scan() read up to the end of a line (a line
  // passed over too): where a later reading of the day begins.
  std::uint64_t lines_end() const { return lines_end_; }

 private:
  void grow();

  std::size_t size_ = 64 * 1024;
  std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(size_);
  std::uint64_t lines_end_ = 0;
};

// Hands `use` each line of the journal in `folder` whose time is at `since`
// (seconds) or later, oldest first, reading each day as a stream. A missing
// folder holds nothing. False, with `failure`, where the folder or a day
// cannot be read; what is not a regular file at a day's name is refused at
// once ("Couldn't read journal 'DAY': it is a FIFO, not a regular file").
bool scan_journal(const std::string& folder, long long since,
                  const std::function<void(const JournalLine&)>& use, std::string& failure);

// The day files in `folder`, oldest first, into `days`. A missing folder
// holds none where the directory that is to hold it is there: its gateway
// has not journaled yet. False, with `failure`, where the folder cannot be
// read.
bool journal_days(const std::string& folder, std::vector<std::string>& days,
                  std::string& failure);

// Whether `name` is a day file's ("YYYYMMDD").
bool is_journal_day(std::string_view name);

// "YYYYMMDD" for the day of `seconds`, in UTC.
std::string journal_day(long long seconds);
