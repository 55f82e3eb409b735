#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "platform/platform.h"

namespace {

std::string by_the_c_library(long long seconds) {
  std::time_t time = static_cast<std::time_t>(seconds);
  struct tm utc {};
  ::gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

TEST(UtcTime, ReadsAsTheCalendar) {
  const std::pair<long long, std::string> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},     // a leap day of a 400th year
      {4107542399, "2100-02-28T23:59:59Z"},    // and 2100 has none
      {1798151762, "2026-12-24T22:36:02Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(platform::utc_time(seconds).text, text);
}

// Every day from 1900 to 2400 at a time that moves through the day, as the C
// library tells it.
TEST(UtcTime, AgreesWithTheCLibrary) {
  constexpr long long kDay = 24 * 60 * 60;
  for (long long seconds = -2208988800; seconds < 13569465600; seconds += kDay + 3607) {
    ASSERT_EQ(platform::utc_time(seconds).text, by_the_c_library(seconds)) << seconds;
  }
}

}  // namespace

namespace {

// Every spelling of an address comes out as the one that the certificate
// check compares; a name is no address.
TEST(NumericAddress, EverySpellingOfAnAddress) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"127.1", "127.0.0.1"},
      {"2130706433", "127.0.0.1"},
      {"0x7f.1", "127.0.0.1"},
      {"0177.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1"},
      {"fe80::1%eth0", "fe80::1"},
      {"news.example.org", std::nullopt},
      {"localhost", std::nullopt},
      {"127.0.0.1.example", std::nullopt},
      {"1:2", std::nullopt},
  };
  for (const auto& [host, address] : cases) EXPECT_EQ(platform::numeric_address(host), address) << host;
}

}  // namespace
