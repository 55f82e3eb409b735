#include "frame/spool_writer.h"

#include <cstring>
#include <new>
#include <system_error>

SpoolWriter::SpoolWriter(platform::File& file, std::span<char> buffer,
                         std::size_t halves_before_background)
    : file_(file),
      buffer_(buffer),
      half_size_(buffer.size() / 2),
      half_(buffer.data()),
      halves_before_background_(halves_before_background) {}

SpoolWriter::~SpoolWriter() { stop_background(); }

void SpoolWriter::write(std::string_view bytes) {
  if (failed()) return;
  // A half is written only when full, so that every write but the last is of
  // the same size and at an offset of whole pages: unaligned writes cost the
  // kernel a third more.
  while (bytes.size() >= half_size_ - used_) {
    std::size_t count = half_size_ - used_;
    std::memcpy(half_ + used_, bytes.data(), count);
    used_ += count;
    bytes.remove_prefix(count);
    hand_over_half();
    if (failed()) return;
  }
  std::memcpy(half_ + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

void SpoolWriter::commit(std::size_t count) {
  used_ += count;
  if (used_ == half_size_) hand_over_half();
}

void SpoolWriter::hand_over_half() {
  if (halves_before_background_ > 0) {
    --halves_before_background_;
  } else if (!background_.joinable() && !background_refused_) {
    start_background();
  }
  if (background_.joinable()) {
    {
      std::unique_lock lock(mutex_);
      // The thread is done with the other half once it has nothing pending.
      changed_.wait(lock, [this] { return pending_ == nullptr; });
      pending_ = half_;
    }
    changed_.notify_all();
  } else if (!file_.write_all(half_, used_)) {
    failed_ = true;
  }
  // Both halves are used from the first on, so that the memory a run takes
  // is the same whether or not a thread writes.
  half_ = half_ == buffer_.data() ? buffer_.data() + half_size_ : buffer_.data();
  used_ = 0;
}

void SpoolWriter::start_background() {
  try {
    background_ = std::thread(&SpoolWriter::write_in_background, this);
  } catch (const std::system_error&) {
    background_refused_ = true;
  } catch (const std::bad_alloc&) {
    background_refused_ = true;
  }
}

void SpoolWriter::write_in_background() {
  for (;;) {
    const char* half;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return pending_ != nullptr || stopping_; });
      if (pending_ == nullptr) return;
      half = pending_;
    }
    if (!failed() && !file_.write_all(half, half_size_)) failed_ = true;
    {
      std::lock_guard lock(mutex_);
      pending_ = nullptr;
    }
    changed_.notify_all();
  }
}

void SpoolWriter::stop_background() {
  if (!background_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  background_.join();  // after the half it was given, if any
}

bool SpoolWriter::flush() {
  stop_background();
  if (!failed() && used_ > 0 && !file_.write_all(half_, used_)) failed_ = true;
  used_ = 0;
  return !failed();
}

bool SpoolWriter::finish() {
  bool written = flush();
  bool closed = file_.close();
  failed_ = !(written && closed);
  return !failed();
}
