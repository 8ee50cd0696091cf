/*
 * Checks saturating_duration_cast from seconds to nanoseconds: the value is exact while it fits
 * and is clamped to the matching extreme once it does not.
 */
#include "base/saturating_duration.h"

#include <gtest/gtest.h>

namespace vekagent {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(SaturatingDurationCast, ConvertsExactlyWithinRangeAndClampsBeyond) {
  EXPECT_EQ(saturating_duration_cast<nanoseconds>(seconds(30)), nanoseconds(30'000'000'000));
  // 9'223'372'036 s is the largest whole-second count whose nanoseconds fit a signed 64-bit count
  // (its maximum is about 9.2233720368e18); one second more, on the next line, must clamp to
  // nanoseconds::max().
  EXPECT_EQ(saturating_duration_cast<nanoseconds>(seconds(9'223'372'036)), nanoseconds(9'223'372'036'000'000'000));
  EXPECT_EQ(saturating_duration_cast<nanoseconds>(seconds(9'223'372'037)), nanoseconds::max());
  EXPECT_EQ(saturating_duration_cast<nanoseconds>(seconds::max()), nanoseconds::max());
  EXPECT_EQ(saturating_duration_cast<nanoseconds>(seconds::min()), nanoseconds::min());
  EXPECT_EQ(saturating_duration_cast<nanoseconds>(seconds(0)), nanoseconds(0));
}

}  // namespace
}  // namespace vekagent
