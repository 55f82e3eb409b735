#include "frame/spool_writer.h"

#include <cstring>

void SpoolWriter::write(std::string_view bytes) {
  if (failed_) return;
  if (bytes.size() > buffer_.size() - used_) {
    if (!flush()) return;
    if (bytes.size() > buffer_.size()) {
      failed_ = !file_.write_all(bytes.data(), bytes.size());
      return;
    }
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
