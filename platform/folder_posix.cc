// Filing on POSIX systems: folders, files of their own in them, and the
// local time that names them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace platform {

bool File::write_at(const char* data, std::size_t size, std::size_t offset) {
  while (size > 0) {
    ssize_t count = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += count;
    size -= static_cast<std::size_t>(count);
    offset += static_cast<std::size_t>(count);
  }
  return true;
}

std::size_t File::size() const {
  struct stat status;
  if (::fstat(fd_, &status) != 0) return 0;
  return static_cast<std::size_t>(status.st_size);
}

File open_for_appending(const std::string& path) {
  return File(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
}

bool File::sync() {
  if (fd_ < 0) return false;
  return ::fdatasync(fd_) == 0;
}

std::string last_error_text() { return std::strerror(errno); }

bool make_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return false;
  if (S_ISDIR(status.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

File create_unique_file(const std::string& stem, std::string& path) {
  path = stem + ".XXXXXX";
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) path.clear();
  return File(fd);
}

bool sync_directory(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = ::fsync(fd) == 0;
  int saved = errno;
  ::close(fd);
  errno = saved;
  return synced;
}

bool link_file(const std::string& from, const std::string& to) {
  return ::link(from.c_str(), to.c_str()) == 0;
}

bool rename_path(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool remove_directory(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

void sleep_until(long long seconds) {
  for (long long now = seconds_now(); now < seconds; now = seconds_now()) {
    struct timespec wait {static_cast<std::time_t>(seconds - now), 0};
    ::nanosleep(&wait, nullptr);  // an interruption is waited out by the loop
  }
}

LocalTime local_time_now() {
  std::time_t now = std::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char date[64];
  char stamp[32];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S %z", &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return {date, stamp};
}

long long seconds_now() { return static_cast<long long>(std::time(nullptr)); }

UtcTime utc_time(long long seconds) {
  std::time_t time = static_cast<std::time_t>(seconds);
  struct tm utc {};
  ::gmtime_r(&time, &utc);
  UtcTime text{};
  std::strftime(text.text, sizeof text.text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::vector<std::string> directory_names(const std::string& path) {
  std::vector<std::string> names;
  DIR* directory = ::opendir(path.c_str());
  if (directory == nullptr) return names;
  while (struct dirent* entry = ::readdir(directory)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(directory);
  return names;
}

std::string host_name() {
  char name[256];
  if (::gethostname(name, sizeof name) != 0) return "";
  name[sizeof name - 1] = '\0';
  return name;
}

}  // namespace platform
