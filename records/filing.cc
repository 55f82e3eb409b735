#include "records/filing.h"

#include "platform/folder.h"
#include "platform/platform.h"
#include "text/text.h"

namespace {

Filing failed(std::string what) {
  Filing filing;
  filing.failure = std::move(what) + ": " + platform::last_error_text();
  return filing;
}

// Copies what `from` reads to `to`; false, with errno set, when a read or a
// write fails.
bool copy_file(platform::File& from, platform::File& to, std::span<char> buffer) {
  for (;;) {
    long count = from.read(buffer.data(), buffer.size());
    if (count < 0) return false;
    if (count == 0) return true;
    if (!to.write_all(buffer.data(), static_cast<std::size_t>(count))) return false;
  }
}

// Makes the file in `folder`, writes the lines of `reason` and then what
// `write_message` writes, and syncs the file and the folder.
template <typename WriteMessage>
Filing file_with(const std::string& folder, std::string_view reason, WriteMessage write_message) {
  bool made = false;
  if (!platform::make_directory(folder, &made)) {
    return failed("Couldn't make folder '" + folder + "'");
  }
  platform::LocalTime now = platform::local_time_now();
  // The reason may quote a sender: escaped, so that no byte of it ends the
  // lines before the message or reaches a terminal as a control.
  std::string head =
      "Refused: " + now.date + "\nReason: " + escaped_for_line(reason, kLineSeparators) + "\n\n";
  std::string path;
  platform::File filed = platform::create_unique_file(folder + "/" + now.stamp, path);
  if (!filed.is_open()) return failed("Couldn't create a file in folder '" + folder + "'");
  std::string open_failure;
  bool written = filed.write_all(head.data(), head.size()) &&
                 write_message(filed, open_failure) && filed.sync();
  // A close that fails loses what was written, as a failed write does.
  if (!filed.close()) written = false;
  if (!written) {
    Filing filing;
    if (open_failure.empty()) {
      filing = failed("Couldn't write '" + path + "'");
    } else {
      filing.failure = open_failure;
    }
    platform::remove_file(path.c_str());
    return filing;
  }
  // The file's name in the folder, and a new folder's name in its parent.
  std::size_t slash = folder.find_last_of('/');
  std::string parent = slash == std::string::npos ? "." : folder.substr(0, slash + 1);
  if (!platform::sync_directory(folder) || (made && !platform::sync_directory(parent))) {
    Filing filing = failed("Couldn't write folder '" + folder + "'");
    platform::remove_file(path.c_str());
    return filing;
  }
  return {true, path, ""};
}

}  // namespace

Filing file_message(const std::string& folder, std::string_view reason,
                    const char* message_name, std::span<char> buffer) {
  return file_with(folder, reason, [&](platform::File& filed, std::string& open_failure) {
    platform::File message = platform::open_for_reading(message_name);
    if (!message.is_open()) {
      open_failure = std::string("Couldn't open '") + message_name + "': " + platform::last_error_text();
      return false;
    }
    return copy_file(message, filed, buffer);
  });
}

Filing file_message_bytes(const std::string& folder, std::string_view reason,
                          std::string_view message) {
  return file_with(folder, reason, [&](platform::File& filed, std::string&) {
    return filed.write_all(message.data(), message.size());
  });
}
