#include "frame/spool_writer.h"

#include <cstring>

void SpoolWriter::write(std::string_view bytes) {
  if (failed_) return;
  // The buffer is written only when full, so that every write but the last
  // is of the same size and at an offset of whole pages: unaligned writes
  // cost the kernel a third more.
  while (bytes.size() >= buffer_.size() - used_) {
    std::size_t count = buffer_.size() - used_;
    std::memcpy(buffer_.data() + used_, bytes.data(), count);
    used_ += count;
    bytes.remove_prefix(count);
    if (!flush()) return;
  }
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

bool SpoolWriter::flush() {
  if (!failed_ && used_ > 0) failed_ = !file_.write_all(buffer_.data(), used_);
  used_ = 0;
  return !failed_;
}

bool SpoolWriter::finish() {
  bool written = flush();
  bool closed = file_.close();
  failed_ = !(written && closed);
  return !failed_;
}
