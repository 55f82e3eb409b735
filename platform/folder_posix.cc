// Filing on POSIX systems: folders, files of their own in them, and the
// local time that names them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace platform {

bool File::sync() {
  if (fd_ < 0) return false;
  return ::fsync(fd_) == 0;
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

}  // namespace platform
