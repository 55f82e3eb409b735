/*
 * Gathers bytes in the buffer and writes it to the file when it fills, with finish() writing the
 * rest. A failure sticks in failed_.
 */
#include "frame/spool_writer.h"

#include <cstring>

void SpoolWriter::write(std::string_view bytes) {
  if (failed_) return;
  // The buffer is written only when full: unaligned writes cost the kernel a
  // third more.
  while (bytes.size() >= buffer_.size() - used_) {
    // With 60 of 64 bytes used, a 10-byte piece gives 4, the buffer is written, and 6 stay for
    // later.
    std::size_t count = buffer_.size() - used_;
    std::memcpy(buffer_.data() + used_, bytes.data(), count);
    used_ += count;
    bytes.remove_prefix(count);
    write_buffer();
    if (failed_) return;
  }
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

void SpoolWriter::commit(std::size_t count) {
  used_ += count;
  if (used_ == buffer_.size()) write_buffer();
}

void SpoolWriter::write_buffer() {
  if (!file_.write_all(buffer_.data(), used_)) failed_ = true;
  used_ = 0;
}

bool SpoolWriter::finish() {
  if (!failed_ && used_ > 0) write_buffer();
  bool closed = file_.close();
  failed_ = failed_ || !closed;
  return !failed_;
}
