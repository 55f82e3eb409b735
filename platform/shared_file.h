// Files that another process may share or replace
// (platform/shared_file_posix.cc): with platform.h, the only way the rest of
// the code reaches the system.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform {

// Opens `path`, a file in a folder that another process can write to, for
// `use`, so that whatever stands at the name neither holds the run nor is
// reached through it: the open never waits (a FIFO opens at once), never
// makes a terminal the controlling one, is close-on-exec, never follows a
// symbolic link at the last name (but in kReadThroughLink), and is kept only
// where it gives a regular file, for writing one of a single name (a hard
// link's other name could be anyone's file). The kept descriptor blocks as
// any other. The result is not open where the file is refused or the open
// fails: error() is then the system's error number (ENOENT: nothing stands
// there), and `failure` says why in words that follow the path in a line:
// "it is a FIFO, not a regular file", or the system's reason.
File open_shared_file(const std::string& path, SharedUse use, std::string& failure);

// Reads the rest of `file` into `bytes`, where it holds at most `limit`
// bytes: a record that is read whole (a mark, a password, a small file)
// never takes more memory than that. False where a read fails or the file
// holds more; `failure` then says which ("it holds more than LIMIT bytes",
// or the system's reason).
bool read_bounded(File& file, std::size_t limit, std::string& bytes, std::string& failure);

// A folder that the program makes and works in, opened once and worked in
// by name: each name is looked up in the folder that was opened, and none
// is followed where it is a symbolic link, so that what is made, written or
// removed there never lands in another folder, whatever is planted at a
// name or replaces the folder's path meanwhile. Moves, never copies.
//
// Each call that gives a bool leaves the system's reason for its failure
// for last_error_text().
class Folder {
 public:
  Folder() = default;

  // Opens the folder `path`; with `make`, makes it first (mode 0700) where
  // nothing stands at the name. Where the last name is not a directory (a
  // symbolic link to one too), or the open fails, the result is not open:
  // error() is the system's error number (ENOENT: nothing stands there), and
  // `failure` says why in words that follow the path in a line.
  static Folder open(const std::string& path, bool make, std::string& failure);

  // The folder `name` in this one, opened (and made) as open() does.
  Folder open_folder(std::string_view name, bool make, std::string& failure) const;

  bool is_open() const { return descriptor_.is_open(); }
  int error() const { return descriptor_.error(); }
  // The path that it was opened by, for the lines that name what is in it.
  const std::string& path() const { return path_; }
  // `name` in this folder, as a line names it.
  std::string path_of(std::string_view name) const { return path_ + "/" + std::string(name); }

  // The names in the folder, "." and ".." left out, in no order; empty
  // when it cannot be read.
  std::vector<std::string> names() const;

  // The file `name` in this folder, opened as open_shared_file() opens a
  // path (kReadThroughLink is read as kRead: no link is followed here).
  File open_file(std::string_view name, SharedUse use, std::string& failure) const;
  // Opens the file `name` in this folder, made with mode 0600 where it is
  // missing, and waits for its exclusive lock, which is held as long as the
  // result is open. The result is not open when that fails, or when anything
  // but a regular file of one name stands there, as open_file() refuses it.
  File lock_file(std::string_view name, std::string& failure) const;
  // As lock_file(), but without waiting: where another holds the lock, the
  // result is not open and its error is EWOULDBLOCK.
  File try_lock_file(std::string_view name, std::string& failure) const;

  // Removes the file (or the symbolic link itself) `name`.
  bool remove_file(std::string_view name) const;
  // Removes the empty folder `name`.
  bool remove_folder(std::string_view name) const;
  // Renames `name` to `new_name` in the folder `to` (this one, too),
  // replacing what stands there as rename(2) does.
  bool rename(std::string_view name, const Folder& to, std::string_view new_name) const;
  // Gives the file at `path` (the current directory's, not followed where
  // it is a link) the further name `name` here, where nothing stands at it.
  bool link_from(const std::string& path, std::string_view name) const;
  // Writes what the system holds of the folder's names to storage.
  bool sync() const;

  // Replaces the file `name` here with one that holds `bytes`, so that a
  // crash leaves either the old file or the new one, whole: written to
  // "NAME.new", made new (mode 0600), synced, renamed over `name`, and the
  // folder synced. A regular file at "NAME.new", which a run cut short
  // left, goes first; anything else there (a symbolic link, a FIFO) is
  // neither followed nor removed. False, with `failure` saying why in
  // words that follow the path in a line, when a step fails.
  bool replace_file(std::string_view name, std::string_view bytes, std::string& failure) const;

 private:
  File descriptor_;
  std::string path_;
};

}  // namespace platform
