/*
 * Checks random_uuid, which takes its bytes from a given source or from the system, sets the
 * version and variant bits, and returns 32 lower-case hex digits without hyphens.
 */
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace vekagent {
namespace {

// All ones give 4f and bf at the seventh and ninth bytes, and all zeros give 40 and 80, so only
// those bits are forced.
TEST(RandomUuid, SetsVersionAndVariantBitsOfTheRandomBytes) {
  const auto all_ones = [](std::span<std::byte> buffer) { std::memset(buffer.data(), 0xFF, buffer.size()); };
  EXPECT_EQ(random_uuid(all_ones), "ffffffffffff4fffbfffffffffffffff");
  const auto all_zeros = [](std::span<std::byte> buffer) { std::memset(buffer.data(), 0, buffer.size()); };
  EXPECT_EQ(random_uuid(all_zeros), "00000000000040008000000000000000");
}

TEST(RandomUuid, SystemSourceGivesFreshLowercaseIdentifiers) {
  const std::string first = random_uuid();
  const std::string second = random_uuid();
  EXPECT_NE(first, second);
  for (const std::string& id : {first, second}) {
    ASSERT_EQ(id.size(), 32u);
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        << id;
    EXPECT_EQ(id[12], '4');
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
  }
}

}  // namespace
}  // namespace vekagent
