/*
 * Checks the LOG_* macros. An event's arguments are formatted only when a sink such as LogCapture
 * is installed and the event's level passes its threshold, so a filtered event costs no
 * formatting. CountsFormatting records each time fmt formats it, which lets the tests see whether
 * formatting ran.
 */
#include "log/log.h"

#include <gtest/gtest.h>

#include "log_capture.h"

namespace vekagent {
namespace {

struct CountsFormatting {
  int* count;
};

}  // namespace
}  // namespace vekagent

// Each formatting adds one to the counter and prints the new count, so the first formatting prints
// 1; this is where "value 1" below comes from.
template <>
struct fmt::formatter<vekagent::CountsFormatting> : fmt::formatter<int> {
  auto format(const vekagent::CountsFormatting& value, format_context& context) const {
    ++*value.count;
    return fmt::formatter<int>::format(*value.count, context);
  }
};

namespace vekagent {
namespace {

constexpr std::string_view kTarget = "vekdaridudazudividuzav::test";

TEST(LogFacade, EventsGoNowhereWithoutASink) {
  int formatted = 0;
  LOG_ERROR(kTarget, "{}", CountsFormatting{&formatted});
  EXPECT_EQ(formatted, 0);
}

TEST(LogFacade, LevelIsCheckedBeforeFormatting) {
  // With the threshold at Info, the Debug and Trace events below are dropped before their
  // arguments are formatted.
  testing::LogCapture capture(log::Level::Info);
  int formatted = 0;
  LOG_DEBUG(kTarget, "{}", CountsFormatting{&formatted});
  LOG_TRACE(kTarget, "{}", CountsFormatting{&formatted});
  EXPECT_EQ(formatted, 0);
  LOG_WARN(kTarget, "value {}", CountsFormatting{&formatted});
  LOG_INFO(kTarget, "plain");
  EXPECT_EQ(formatted, 1);
  const std::vector<testing::LogCapture::Line> expected = {
      {log::Level::Warn, std::string(kTarget), "value 1"},
      {log::Level::Info, std::string(kTarget), "plain"},
  };
  EXPECT_EQ(capture.lines(), expected);
}

TEST(LogFacade, ThreadNumbersAreStablePerThread) {
  // Only checks that two calls on the same thread give the same number.
  EXPECT_EQ(log::current_thread_number(), log::current_thread_number());
}

}  // namespace
}  // namespace vekagent
