// Buffered writing of the spool file: lines are gathered in a caller-provided
// buffer, and each half of it is written out once full. Once a message has
// shown itself large, a second thread makes the writes while the caller fills
// the other half, so that the kernel's copy of the message into the file
// overlaps the reading and filtering of the rest of it. Below a few MiB the
// thread's start and the hand-overs cost more than the overlap gains.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>

#include "platform/platform.h"

class SpoolWriter {
 public:
  // The halves that are written by the caller before a thread takes over.
  static constexpr std::size_t kHalvesBeforeBackground = 32;

  // Writes to `file` through `buffer`; neither is owned, both must outlive the
  // writer. The file is used by the writer alone until finish() has returned.
  // The first `halves_before_background` full halves are written by the
  // caller, and all of them when no thread can be started.
  SpoolWriter(platform::File& file, std::span<char> buffer,
              std::size_t halves_before_background = kHalvesBeforeBackground);
  // Waits for a write that is under way; finish() is what reports it.
  ~SpoolWriter();

  SpoolWriter(const SpoolWriter&) = delete;
  SpoolWriter& operator=(const SpoolWriter&) = delete;

  // Appends `bytes`. After a failed write nothing more is written.
  void write(std::string_view bytes);

  // The free bytes of the half being filled, for a caller that puts bytes
  // there itself and then commits them: never empty, except after a failure.
  std::span<char> room() {
    if (failed()) return {};
    return {half_ + used_, half_size_ - used_};
  }

  // Appends the first `count` bytes of room(), as write() would.
  void commit(std::size_t count);

  // True once a write has failed. The failure of a half that is being written
  // shows when that write ends, so some bytes may be taken after it.
  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  // Writes what is buffered, so that the file holds every byte taken so far,
  // for a caller that goes on writing into the file itself. Returns false
  // when this or any earlier write failed.
  bool flush();

  // Writes what is buffered and closes the file. Returns false when this or
  // any earlier write, or the close, failed.
  bool finish();

 private:
  // Passes the full half on to be written and goes on in the other one.
  void hand_over_half();
  void start_background();
  void stop_background();
  void write_in_background();

  platform::File& file_;
  std::span<char> buffer_;
  std::size_t half_size_;
  char* half_;  // the half being filled
  std::size_t used_ = 0;
  std::atomic<bool> failed_{false};

  std::size_t halves_before_background_;
  std::thread background_;
  bool background_refused_ = false;  // no thread could be started
  std::mutex mutex_;
  std::condition_variable changed_;
  const char* pending_ = nullptr;  // the half given to the thread; null once written
  bool stopping_ = false;
};
