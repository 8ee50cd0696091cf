#include "log/line_format.h"

#include <bit>
#include <chrono>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "base/debug.h"
#include "base/utf8.h"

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

// The bytes a message is looked at for: the C0 controls (a tab among them, written as itself),
// DEL, and the lead bytes of the escaped characters beyond ASCII: 0xC2 of the C1 controls, 0xE2
// of the line and paragraph separators.
constexpr bool may_start_an_escape(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F || byte == 0xC2 || byte == 0xE2;
}

#if defined(__SSE2__)
constexpr std::size_t kBlock = 16;

// Bit i is set when byte i of the 16 bytes at `bytes` may start an escape.
unsigned block_to_look_at(const char* bytes) {
  const auto all = [](unsigned char byte) { return _mm_set1_epi8(static_cast<char>(byte)); };
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i below_space = _mm_cmpeq_epi8(_mm_min_epu8(block, all(0x1F)), block);
  const __m128i del = _mm_cmpeq_epi8(block, all(0x7F));
  // 0xC2 and 0xE2 differ in one bit only.
  const __m128i lead = _mm_cmpeq_epi8(_mm_and_si128(block, all(0xDF)), all(0xC2));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(below_space, del), lead)));
}
#endif

// The index of the first byte from `from` on that may start an escape, or the message's size.
// Nearly every message has none: it is read sixteen bytes at a time where the processor can, so
// that a message is looked at as fast as a search for a single byte would.
std::size_t next_to_look_at(std::string_view message, std::size_t from) {
  const std::size_t size = message.size();
#if defined(__SSE2__)
  if (size >= kBlock) {
    for (; from + kBlock <= size; from += kBlock) {
      if (const unsigned found = block_to_look_at(message.data() + from)) return from + std::countr_zero(found);
    }
    if (from == size) return size;
    // The last bytes, in the block that ends with the message, those before `from` left out.
    const std::size_t last = size - kBlock;
    const unsigned found = block_to_look_at(message.data() + last) >> (from - last);
    return found ? from + std::countr_zero(found) : size;
  }
#endif
  while (from < size && !may_start_an_escape(static_cast<unsigned char>(message[from]))) ++from;
  return from;
}

// The length of the character at `at`, a byte that may start an escape, when the log writes it as
// an escape, or 0 when it does not. It does for a C0 control but tab and line feed, DEL, a C1
// control (U+0080 to U+009F) and U+2028 and U+2029.
std::size_t escaped_length(std::string_view message, std::size_t at) {
  const auto byte = [&](std::size_t i) -> unsigned {
    return i < message.size() ? static_cast<unsigned char>(message[i]) : 0;
  };
  const unsigned first = byte(at);
  if (first == 0xC2) return byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F ? 2 : 0;
  if (first == 0xE2) return byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9) ? 3 : 0;
  return first == '\t' || first == '\n' ? 0 : 1;
}

// Text from outside (a broker frame, a rejection reason, a file's content) goes into messages
// as it arrives. So that no part of it starts a line that reads as an event of its own, every
// line feed is followed by an indent, which no event's line begins with. So that no terminal or
// line reader shows a line the agent did not write, the other controls (a carriage return, a
// backspace, an escape sequence's ESC, ...) and the Unicode line and paragraph separators are
// written as the quoted forms escape them: \r, \u{1b}, \u{2028}.
void append_message(std::string& line, std::string_view message) {
  std::size_t written = 0;
  // An escaped character's further bytes are continuation bytes, which are never looked at.
  for (std::size_t at = next_to_look_at(message, 0); at < message.size(); at = next_to_look_at(message, at + 1)) {
    if (message[at] == '\n') {
      line.append(message.substr(written, at - written));
      line += "\n    ";
      written = at + 1;
    } else if (const std::size_t length = escaped_length(message, at); length != 0) {
      line.append(message.substr(written, at - written));
      append_character_escape(line, code_point_at(message, at, length));
      written = at + length;
    }
  }
  line.append(message.substr(written));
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
