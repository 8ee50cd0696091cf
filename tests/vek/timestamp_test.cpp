/*
 * Tests unix_millis_from_rfc3339, which turns RFC 3339 text into milliseconds since the Unix epoch
 * in UTC, or returns the date parser's error message. The first table covers offsets, fractions,
 * leap seconds, lower-case separators and the two ends of the year range. The second table checks
 * each kind of refusal by its exact message.
 */
#include "vek/timestamp.h"

#include <gtest/gtest.h>

namespace vekagent::vek {
namespace {

// One accepted case: the text and its expected millisecond count.
struct Instant {
  std::string_view text;
  int64_t millis;
};

TEST(UnixMillisFromRfc3339, CountsMillisecondsFromTheEpochInUtc) {
  // The offset is subtracted, so 20:30-03:30 gives midnight on the next day. Fractions round
  // toward the earlier instant: .9999 gives 999, and 23:59:59.9999 before the epoch gives -1
  // rather than 0. A leap second counts as the next minute's first, and digits beyond the
  // millisecond are dropped.
  const Instant cases[] = {
      {"1970-01-01T00:00:01.5Z", 1500},
      {"1970-01-01T02:00:00+02:00", 0},
      {"1970-01-01T00:00:00.9999Z", 999},
      {"1969-12-31T23:59:59.5Z", -500},
      {"1969-12-31T23:59:59.9999-00:00", -1},
      {"2021-07-01T00:00:00Z", 1625097600000},
      {"2021-07-01t00:00:00z", 1625097600000},
      {"2021-06-30T23:59:60Z", 1625097600000},  // a leap second is the next minute's first
      {"2021-06-30T23:59:60.250Z", 1625097600250},
      {"2021-07-01T00:00:00.123456789123Z", 1625097600123},
      {"2021-06-30T20:30:00-03:30", 1625097600000},
      {"2020-02-29T00:00:00Z", 1582934400000},
      {"0000-01-01T00:00:00Z", -62167219200000},
      {"9999-12-31T23:59:59.999-23:59", 253402387139999},
  };
  for (const Instant& c : cases) {
    const auto millis = unix_millis_from_rfc3339(c.text);
    ASSERT_TRUE(millis) << c.text << ": " << millis.error();
    EXPECT_EQ(*millis, c.millis) << c.text;
  }
}

struct RefusedInstant {
  std::string_view text;
  std::string_view message;
};

// Wrong characters or layout give "invalid characters", text that ends too early gives "premature
// end", anything left after a valid instant gives "trailing input", and impossible field values
// give "out of range", such as 29 February in 2021, second 61 or offset +24:00.
TEST(UnixMillisFromRfc3339, FailsWithTheDateParsersMessage) {
  const RefusedInstant cases[] = {
      {"2021-07-01 00:00:00Z", "input contains invalid characters"},
      {"21-07-01T00:00:00Z", "input contains invalid characters"},
      {"2021-07-01T00:00:00+0100", "input contains invalid characters"},
      {"2021-07-01T00:00:00.Z", "input contains invalid characters"},
      {"2021-07-01T00:00:00UTC", "input contains invalid characters"},
      {"2021-07-01T00:00:00", "premature end of input"},
      {"2021-07-01T00:00:00.", "premature end of input"},
      {"2021-07-01T00:00:00+01", "premature end of input"},
      {"2021", "premature end of input"},
      {"x", "premature end of input"},
      {"2021-07-01T00:00:00Zx", "trailing input"},
      {"2021-07-01T00:00:00+01:00 ", "trailing input"},
      {"2021-13-01T00:00:00Z", "input is out of range"},
      {"2021-02-29T00:00:00Z", "input is out of range"},
      {"2021-04-31T00:00:00Z", "input is out of range"},
      {"2021-07-00T00:00:00Z", "input is out of range"},
      {"2021-07-01T24:00:00Z", "input is out of range"},
      {"2021-07-01T00:60:00Z", "input is out of range"},
      {"2021-07-01T00:00:61Z", "input is out of range"},
      {"2021-07-01T00:00:00+24:00", "input is out of range"},
      {"2021-07-01T00:00:00+01:60", "input is out of range"},
  };
  for (const RefusedInstant& c : cases) {
    const auto millis = unix_millis_from_rfc3339(c.text);
    // On an unexpected success the message prints the value that was produced.
    ASSERT_FALSE(millis) << c.text << " gave " << *millis;
    EXPECT_EQ(millis.error(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace vekagent::vek
