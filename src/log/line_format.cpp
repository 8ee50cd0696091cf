#include "log/line_format.h"

#include <chrono>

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
    case Level::Off: break;
  }
  return "  OFF";
}

}  // namespace

std::string format_line(const Event& event) {
  using namespace std::chrono;
  const auto day = floor<days>(event.time);
  const year_month_day date{day};
  const hh_mm_ss time_of_day{floor<microseconds>(event.time - day)};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06} {} ThreadId({:02}) {}: {}\n",
                     static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), time_of_day.hours().count(), time_of_day.minutes().count(),
                     time_of_day.seconds().count(), time_of_day.subseconds().count(), level_word(event.level),
                     event.thread_number, event.target, event.message);
}

Level level_from_word(std::string_view word) {
  if (word == "trace") return Level::Trace;
  if (word == "debug") return Level::Debug;
  if (word == "warn") return Level::Warn;
  if (word == "error") return Level::Error;
  return Level::Info;
}

}  // namespace vekagent::log
