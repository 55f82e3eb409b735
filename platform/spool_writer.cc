/*
 * Gathers bytes in the caller's buffer and writes it out as soon as it is full. written_ counts
 * the bytes passed on to the file and used_ those still waiting, so their sum is the position of
 * the next byte.
 */
#include "platform/spool_writer.h"

#include <algorithm>
#include <cstring>

void SpoolWriter::write(std::string_view bytes) {
  if (failed_) return;
  // The buffer is written only when full: unaligned writes cost the kernel a
  // third more.
  while (bytes.size() >= buffer_.size() - used_) {
    // With 2 bytes free and 5 to add, 2 fill the buffer, which is written, and 3 start the next.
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
  written_ += used_;
  used_ = 0;
}

void SpoolWriter::patch(std::size_t position, std::string_view bytes) {
  if (failed_) return;
  // With 4096 bytes written, 4 bytes at 4094 are split: 2 go to the file, 2 to the buffer's start.
  while (!bytes.empty() && position < written_) {
    std::size_t in_file = std::min(bytes.size(), written_ - position);
    if (!file_.write_at(bytes.data(), in_file, position)) {
      failed_ = true;
      return;
    }
    bytes.remove_prefix(in_file);
    position += in_file;
  }
  if (!bytes.empty()) std::memcpy(buffer_.data() + (position - written_), bytes.data(), bytes.size());
}

bool SpoolWriter::finish() {
  if (!failed_ && used_ > 0) write_buffer();
  bool closed = file_.close();
  failed_ = failed_ || !closed;
  return !failed_;
}
