#include "log/line_format.h"

#include <gtest/gtest.h>

#include "log/rolling_file.h"

namespace vekagent::log {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

constexpr std::string_view kServiceTarget = "vekdaridudazudividuzav::service";

std::chrono::system_clock::time_point at(sys_days day, std::chrono::microseconds since_midnight) {
  return std::chrono::system_clock::time_point(day) + since_midnight;
}

TEST(LogLine, Format) {
  struct Case {
    Level level;
    std::chrono::system_clock::time_point time;
    unsigned thread;
    std::string message;
    std::string expected;
  };
  const sys_days march_5 = std::chrono::year{2024} / 3 / 5;
  const Case cases[] = {
      {Level::Info, at(march_5, 7h + 9min + 2s + 48113us), 1, "Starting agent",
       "2024-03-05 07:09:02.048113  INFO ThreadId(01) vekdaridudazudividuzav::service: Starting agent\n"},
      {Level::Warn, at(march_5, 0us), 12, "retrying",
       "2024-03-05 00:00:00.000000  WARN ThreadId(12) vekdaridudazudividuzav::service: retrying\n"},
      {Level::Error, at(std::chrono::year{1999} / 12 / 31, 23h + 59min + 59s + 999999us), 123, "",
       "1999-12-31 23:59:59.999999 ERROR ThreadId(123) vekdaridudazudividuzav::service: \n"},
      // Within a message, every line feed is followed by an indent and a carriage return is
      // written as an escape: no text of a message starts a line that reads as an event.
      {Level::Debug, at(march_5, 13h), 2, "two\nlines",
       "2024-03-05 13:00:00.000000 DEBUG ThreadId(02) vekdaridudazudividuzav::service: two\n    lines\n"},
      {Level::Info, at(march_5, 13h), 2, "back\rover",
       "2024-03-05 13:00:00.000000  INFO ThreadId(02) vekdaridudazudividuzav::service: back\\rover\n"},
      {Level::Info, at(march_5, 13h), 2, "crlf\r\nline",
       "2024-03-05 13:00:00.000000  INFO ThreadId(02) vekdaridudazudividuzav::service: crlf\\r\n    line\n"},
      {Level::Info, at(march_5, 13h), 2,
       "frame\n2024-03-05 07:09:02.048113 ERROR ThreadId(01) vekdaridudazudividuzav: forged",
       "2024-03-05 13:00:00.000000  INFO ThreadId(02) vekdaridudazudividuzav::service: frame\n"
       "    2024-03-05 07:09:02.048113 ERROR ThreadId(01) vekdaridudazudividuzav: forged\n"},
      {Level::Info, at(march_5, 13h), 2, "a\n\n\nb",
       "2024-03-05 13:00:00.000000  INFO ThreadId(02) vekdaridudazudividuzav::service: a\n    \n    \n    b\n"},
      {Level::Info, at(march_5, 13h), 2, "trailing\n",
       "2024-03-05 13:00:00.000000  INFO ThreadId(02) vekdaridudazudividuzav::service: trailing\n    \n"},
      // Nanoseconds are cut, never rounded up into the next microsecond.
      {Level::Trace, at(march_5, 1us) + 999ns, 3, "raw",
       "2024-03-05 00:00:00.000001 TRACE ThreadId(03) vekdaridudazudividuzav::service: raw\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_line(Event{c.level, kServiceTarget, c.message, c.time, c.thread}), c.expected);
  }
}

TEST(LogSettingsWords, LevelWordsNameTheirLevelAndAnythingElseIsInfo) {
  const std::pair<std::string_view, Level> cases[] = {
      {"trace", Level::Trace}, {"debug", Level::Debug}, {"info", Level::Info},     {"warn", Level::Warn},
      {"error", Level::Error}, {"warning", Level::Info}, {" info", Level::Info},   {"", Level::Info},
      {"debug ", Level::Info}, {"off", Level::Info},     {"DEBUG", Level::Info},
  };
  for (const auto& [word, level] : cases) EXPECT_EQ(level_from_word(word), level) << '"' << word << '"';
}

TEST(LogSettingsWords, OnlyHourlyRotatesHourly) {
  EXPECT_EQ(rotation_from_word("hourly"), Rotation::Hourly);
  for (const std::string_view word : {"daily", "weekly", "", "HOURLY", "hourly "}) {
    EXPECT_EQ(rotation_from_word(word), Rotation::Daily) << '"' << word << '"';
  }
}

}  // namespace
}  // namespace vekagent::log
