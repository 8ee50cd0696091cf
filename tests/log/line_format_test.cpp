#include "log/line_format.h"

#include <gtest/gtest.h>

#include "log/rolling_file.h"

namespace vekagent::log {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;
using namespace std::string_literals;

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
      // The other control characters but tab, and the Unicode line and paragraph separators, are
      // written as escapes: no terminal or line reader shows a line the message did not hold.
      {Level::Info, at(march_5, 13h), 2, "x\x1b[1G2024-03-05 07:09:02.048113 ERROR forged",
       "2024-03-05 13:00:00.000000  INFO ThreadId(02) vekdaridudazudividuzav::service: "
       "x\\u{1b}[1G2024-03-05 07:09:02.048113 ERROR forged\n"},
      {Level::Info, at(march_5, 13h), 2, "nul\0bs\bbel\avt\vff\fdel\x7f\x1f"s,
       "2024-03-05 13:00:00.000000  INFO ThreadId(02) vekdaridudazudividuzav::service: "
       "nul\\0bs\\u{8}bel\\u{7}vt\\u{b}ff\\u{c}del\\u{7f}\\u{1f}\n"},
      {Level::Info, at(march_5, 13h), 2, "c1 \u0080 nel\u0085csi\u009b\u009f ls\u2028ps\u2029",
       "2024-03-05 13:00:00.000000  INFO ThreadId(02) vekdaridudazudividuzav::service: "
       "c1 \\u{80} nel\\u{85}csi\\u{9b}\\u{9f} ls\\u{2028}ps\\u{2029}\n"},
      // A tab, the characters that share a lead byte with the escaped ones, any other text and a
      // backslash are written as they are, and so is a byte that is not UTF-8.
      {Level::Info, at(march_5, 13h), 2, "tab\t\u00a0\u00b0 \u2027\u202a\u2026 \u00e9\u20ac \\u{1b} \xc2 \x85 \xe2\x80",
       "2024-03-05 13:00:00.000000  INFO ThreadId(02) vekdaridudazudividuzav::service: "
       "tab\t\u00a0\u00b0 \u2027\u202a\u2026 \u00e9\u20ac \\u{1b} \xc2 \x85 \xe2\x80\n"},
      // Nanoseconds are cut, never rounded up into the next microsecond.
      {Level::Trace, at(march_5, 1us) + 999ns, 3, "raw",
       "2024-03-05 00:00:00.000001 TRACE ThreadId(03) vekdaridudazudividuzav::service: raw\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_line(Event{c.level, kServiceTarget, c.message, c.time, c.thread}), c.expected);
  }
}

// A message is looked at many bytes at a time: two characters, each at any place of a message
// of up to three such blocks, are each written where they stand, a character of several bytes
// across the blocks' bounds as well.
TEST(LogLine, WritesEachCharacterWhereItStandsInTheMessage) {
  struct Kind {
    std::string_view raw;
    std::string_view written;
  };
  const Kind kinds[] = {{"\x1b", "\\u{1b}"},     {"\n", "\n    "},         {"\u0085", "\\u{85}"},
                        {"\u2029", "\\u{2029}"}, {"\u00e9", "\u00e9"}, {"\u2026", "\u2026"}};
  const auto time = at(std::chrono::year{2024} / 3 / 5, 13h);
  const std::string start = "2024-03-05 13:00:00.000000  INFO ThreadId(02) vekdaridudazudividuzav::service: ";
  for (size_t size = 0; size <= 48; ++size) {
    for (size_t first = 0; first <= size; ++first) {
      for (size_t second = first; second <= size; ++second) {
        for (const Kind& one : kinds) {
          for (const Kind& other : kinds) {
            const auto filled = [&](std::string_view at_first, std::string_view at_second) {
              return std::string(first, 'x') + std::string(at_first) + std::string(second - first, 'y') +
                     std::string(at_second) + std::string(size - second, 'z');
            };
            const std::string message = filled(one.raw, other.raw);
            ASSERT_EQ(format_line(Event{Level::Info, kServiceTarget, message, time, 2}),
                      start + filled(one.written, other.written) + "\n")
                << size << " " << first << " " << second;
          }
        }
      }
    }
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
