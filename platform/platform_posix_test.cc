#include "platform/platform.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace {

// A confirmation token is only as good as its bytes: a source that repeats
// itself, or leaves part of the room unwritten, lets a stranger guess one.
TEST(RandomBytes, EachDrawIsNewAndFillsTheWholeRoom) {
  std::set<std::array<unsigned char, 16>> seen;
  for (int draw = 0; draw < 8; ++draw) {
    std::array<unsigned char, 16> bytes{};
    std::string failure;
    ASSERT_TRUE(platform::random_bytes(bytes, failure)) << failure;
    EXPECT_TRUE(seen.insert(bytes).second) << "draw " << draw << " repeats an earlier one";
  }
  // Across the draws, every byte of the room took more than one value.
  for (std::size_t at = 0; at < 16; ++at) {
    std::set<unsigned char> values;
    for (const auto& bytes : seen) values.insert(bytes[at]);
    EXPECT_GT(values.size(), 1u) << "byte " << at << " never changes";
  }
}

}  // namespace
