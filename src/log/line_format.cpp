#include "log/line_format.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

namespace vekagent::log {

namespace {

std::string_view level_word(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;  // marks "log nothing", never an event
  }
  return "  OFF";
}

// The decimal digits of `value`, with zeros in front up to `width` digits.
void append_padded(std::string& line, std::int64_t value, int width) {
  const fmt::format_int digits(value);
  for (auto missing = width - static_cast<int>(digits.size()); missing > 0; --missing) line += '0';
  line.append(digits.data(), digits.size());
}

// Text from outside (a broker frame, a rejection reason, a file's content) goes into messages
// as it arrives. So that no part of it can start a line that reads as an event of its own, a
// carriage return is written as a backslash and "r", and every line feed is followed by an
// indent, which no event's line begins with.
void append_message(std::string& line, std::string_view message) {
  // Each kind of break is looked for with memchr: a message without any (nearly every one) costs
  // two scans and one append on the thread that logs it.
  constexpr auto kNone = std::string_view::npos;
  std::size_t line_feed = message.find('\n');
  std::size_t carriage_return = message.find('\r');
  std::size_t start = 0;
  for (std::size_t at; (at = std::min(line_feed, carriage_return)) != kNone; start = at + 1) {
    line.append(message.substr(start, at - start));
    if (at == line_feed) {
      line += "\n    ";
      line_feed = message.find('\n', at + 1);
    } else {
      line += "\\r";
      carriage_return = message.find('\r', at + 1);
    }
  }
  line.append(message.substr(start));
}

}  // namespace

std::string format_line(const Event& event) {
  using namespace std::chrono;
  const auto day = floor<days>(event.time);
  const year_month_day date{day};
  const hh_mm_ss time_of_day{floor<microseconds>(event.time - day)};

  // Written by hand: a line is formatted on every logging thread, and this is several times
  // faster than a general format string.
  std::string line;
  line.reserve(64 + event.target.size() + event.message.size());
  append_padded(line, static_cast<int>(date.year()), 4);
  line += '-';
  append_padded(line, static_cast<unsigned>(date.month()), 2);
  line += '-';
  append_padded(line, static_cast<unsigned>(date.day()), 2);
  line += ' ';
  append_padded(line, time_of_day.hours().count(), 2);
  line += ':';
  append_padded(line, time_of_day.minutes().count(), 2);
  line += ':';
  append_padded(line, time_of_day.seconds().count(), 2);
  line += '.';
  append_padded(line, time_of_day.subseconds().count(), 6);
  line += ' ';
  line += level_word(event.level);
  line += " ThreadId(";
  append_padded(line, event.thread_number, 2);
  line += ") ";
  line += event.target;
  line += ": ";
  append_message(line, event.message);
  line += '\n';
  return line;
}

Level level_from_word(std::string_view word) {
  if (word == "trace") return Level::Trace;
  if (word == "debug") return Level::Debug;
  if (word == "warn") return Level::Warn;
  if (word == "error") return Level::Error;
  return Level::Info;
}

}  // namespace vekagent::log
