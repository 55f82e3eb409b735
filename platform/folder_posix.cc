// Filing on POSIX systems: folders, files of their own in them, and the
// local time that names them.
#include <dirent.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/folder.h"
#include "platform/mapped_file.h"
#include "platform/platform.h"

namespace platform {

// pwrite() does not move the file position. It may write less than asked: if 4 of 10 bytes go at
// offset 0, the next round writes 6 at offset 4.
bool File::write_at(const char* data, std::size_t size, std::size_t offset) {
  while (size > 0) {
    ssize_t count = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
    if (count < 0) {
      // An interrupted call has written nothing, so it is repeated unchanged.
      if (errno == EINTR) continue;
      return false;
    }
    data += count;
    size -= static_cast<std::size_t>(count);
    offset += static_cast<std::size_t>(count);
  }
  return true;
}

File File::duplicate() const { return File(::fcntl(fd_, F_DUPFD_CLOEXEC, 0)); }

std::size_t File::size() const {
  struct stat status;
  // A failure also gives 0, which the caller cannot tell from an empty file.
  if (::fstat(fd_, &status) != 0) return 0;
  return static_cast<std::size_t>(status.st_size);
}

std::optional<std::size_t> File::position() const {
  off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return std::nullopt;
  return static_cast<std::size_t>(at);
}

File open_for_appending(const std::string& path) {
  // With O_APPEND each write goes to the end as it is at that moment, also when another process
  // appends. The mode counts only when the file is created.
  return File(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
}

bool File::sync() {
  if (fd_ < 0) return false;
  // Waits for the data and for what is needed to read it back, such as the size, but not for the
  // file's times.
  return ::fdatasync(fd_) == 0;
}

std::string last_error_text() { return std::strerror(errno); }

bool make_directory(const std::string& path, bool* made) {
  if (made != nullptr) *made = false;
  if (::mkdir(path.c_str(), 0700) == 0) {
    if (made != nullptr) *made = true;
    return true;
  }
  if (errno != EEXIST) return false;
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return false;
  if (S_ISDIR(status.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

File create_unique_file(const std::string& stem, std::string& path) {
  path = stem + ".XXXXXX";
  // Replaces the six X in place, so `path` then holds the real name; on failure it is emptied and
  // not left as a pattern.
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) path.clear();
  return File(fd);
}

// A new or renamed entry belongs to the directory, and syncing the file itself does not make it
// last.
bool sync_directory(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = ::fsync(fd) == 0;
  // close() may change errno, and the caller wants the reason fsync() gave.
  int saved = errno;
  ::close(fd);
  errno = saved;
  return synced;
}

bool link_file(const std::string& from, const std::string& to) {
  // Fails when `to` exists, unlike rename(), which replaces it.
  return ::link(from.c_str(), to.c_str()) == 0;
}

bool rename_path(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool remove_directory(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

void sleep_until_nanoseconds(std::int64_t nanoseconds) {
  if (nanoseconds <= 0) return;
  const struct timespec until {static_cast<std::time_t>(nanoseconds / kNanosecondsASecond),
                               static_cast<long>(nanoseconds % kNanosecondsASecond)};
  // On the clock that the time was read from: a change of the clock while
  // it waits moves the end with it. An interruption is waited out.
  while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

void sleep_until(long long seconds) {
  constexpr long long kMostSeconds = INT64_MAX / kNanosecondsASecond;
  sleep_until_nanoseconds(std::min(seconds, kMostSeconds) * kNanosecondsASecond);
}

File memory_file(std::string_view bytes) {
  // The file has no path and is gone when its last descriptor closes.
  File file(::memfd_create("message", MFD_CLOEXEC));
  // Written where it begins, and read from there.
  if (file.is_open() && !file.write_at(bytes.data(), bytes.size(), 0)) return File::failed(errno);
  return file;
}

bool change_directory(const std::string& path) { return ::chdir(path.c_str()) == 0; }

LocalTime local_time_now() {
  // Both texts come from one reading of the clock, so they name the same second.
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

// By the civil calendar rather than gmtime_r(), which in the GNU C library
// reads the time zone file on its first call: six system calls a run for a
// time that is UTC anyway.
UtcTime utc_time(long long seconds) {
  constexpr long long kSecondsADay = 24 * 60 * 60;
  long long days = seconds / kSecondsADay;
  long long of_day = seconds % kSecondsADay;
  // Division rounds toward zero, so times before 1970 need a step back: second -1 becomes day -1
  // and 86399, which is 1969-12-31T23:59:59.
  if (of_day < 0) {
    of_day += kSecondsADay;
    --days;
  }
  // Days since 0000-03-01, in eras of 400 years (146097 days), each of which
  // begins with March, so that a leap day is its year's last.
  days += 719468;
  // The shift by 146096 makes the division round down for negative days too. Second 0 has days
  // 719468, which gives era 4 and of_era 135080.
  long long era = (days >= 0 ? days : days - 146096) / 146097;
  long long of_era = days - era * 146097;
  // Takes the leap days out before dividing by 365: 135080 - 92 + 3 - 0 = 134991 gives year 369 of
  // the era, and of_year is then 306.
  long long year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  long long of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Counted from March, every five months take 153 days, so a straight line finds the month: (5 *
  // 306 + 2) / 153 = 10, and the day is 306 - 306 + 1 = 1.
  long long month_from_march = (5 * of_year + 2) / 153;
  long long day = of_year - (153 * month_from_march + 2) / 5 + 1;
  long long month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
  // January and February belong to the year that began the March before, hence the 1: 369 + 1600 +
  // 1 = 1970.
  long long year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  UtcTime text{};
  std::copy_n("0000-00-00T00:00:00Z", sizeof text.text, text.text);
  // The last digits where there are more (a year after 9999).
  auto put = [&](std::size_t at, std::size_t width, long long value) {
    // Filled from the right, so a short value gets leading zeros: 7 in width 2 becomes "07".
    for (std::size_t end = at + width; end > at; value /= 10) {
      text.text[--end] = static_cast<char>('0' + value % 10);
    }
  };
  put(0, 4, year);
  put(5, 2, month);
  put(8, 2, day);
  put(11, 2, of_day / 3600);
  put(14, 2, of_day / 60 % 60);
  put(17, 2, of_day % 60);
  return text;
}

std::vector<std::string> directory_names(const std::string& path) {
  std::vector<std::string> names;
  if (!read_directory(path, names)) names.clear();
  return names;
}

bool read_directory(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  // opendir() opens without waiting, and only a directory.
  DIR* directory = ::opendir(path.c_str());
  if (directory == nullptr) return false;
  // Closed however the reading ends, out of memory too.
  std::unique_ptr<DIR, int (*)(DIR*)> closing(directory, ::closedir);
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(directory);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int error = errno;
  closing.reset();
  errno = error;
  return error == 0;
}

std::string host_name() {
  char name[256];
  if (::gethostname(name, sizeof name) != 0) return "";
  // POSIX leaves open whether a name cut to fit is terminated.
  name[sizeof name - 1] = '\0';
  return name;
}

}  // namespace platform
