/*
 * Reads the agent's log text back into events and runs the real log writer for a test.
 * read_log_events splits the text at line feeds and hands each line to read_event_line, which
 * checks the time, level, thread and target fields by hand; a line that fails continues the
 * previous event's message. raw_control_characters scans the text for bytes a terminal or line
 * reader acts on. WrittenLog starts the writer over agent.log in its own TempDir, and end_writer
 * uninstalls the sink before dropping the writer.
 */
#include "log_file.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "log/writer.h"

namespace vekagent::testing {

namespace {

// What the line format puts in front of each further line of a message.
constexpr std::string_view kIndent = "    ";

// "2026-01-02 03:04:05.123456": a digit wherever the shape has a 0, its separators elsewhere.
constexpr std::string_view kTimeShape = "0000-00-00 00:00:00.000000";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Takes only digits already checked by reads_as_time, so there is no sign or overflow handling:
// "05" gives 5.
int value_of(std::string_view digits) {
  int value = 0;
  for (const char digit : digits) value = value * 10 + (digit - '0');
  return value;
}

// Checks only the first 26 characters and leaves the rest to the caller; a shorter text fails at
// once, so the index never runs past it.
bool reads_as_time(std::string_view text) {
  if (text.size() < kTimeShape.size()) return false;
  for (size_t i = 0; i < kTimeShape.size(); ++i) {
    if (kTimeShape[i] == '0' ? !is_digit(text[i]) : text[i] != kTimeShape[i]) return false;
  }
  return true;
}

// The event whose line this is (without its line feed), or none when the line does not read as
// an event's.
std::optional<LogEvent> read_event_line(std::string_view line) {
  // "2026-01-02 03:04:05.123456  INFO ThreadId(01) target: message", read without std::regex,
  // which runs out of stack on a long message.
  if (!reads_as_time(line)) return std::nullopt;
  std::string_view rest = line.substr(kTimeShape.size());
  struct LevelWord {
    std::string_view written;  // with the spaces around it
    std::string_view name;
  };
  // Each word is seven characters wide, so INFO and WARN carry two spaces in front.
  constexpr LevelWord kLevels[] = {
      {" TRACE ", "TRACE"}, {" DEBUG ", "DEBUG"}, {"  INFO ", "INFO"}, {"  WARN ", "WARN"}, {" ERROR ", "ERROR"}};
  const auto level = std::find_if(std::begin(kLevels), std::end(kLevels),
                                  [&](const LevelWord& word) { return rest.starts_with(word.written); });
  if (level == std::end(kLevels)) return std::nullopt;
  rest.remove_prefix(level->written.size());
  constexpr std::string_view kThread = "ThreadId(";
  if (!rest.starts_with(kThread)) return std::nullopt;
  rest.remove_prefix(kThread.size());
  // find_first_not_of gives npos when the rest is all digits; min turns that into the rest's
  // length.
  const size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
  // At least two digits, as in ThreadId(01), then the closing parenthesis and a space.
  if (digits < 2 || !rest.substr(digits).starts_with(") ")) return std::nullopt;
  rest.remove_prefix(digits + 2);
  const size_t target_end = rest.find(": ");
  // An empty target, or no ": " at all, means the line is not an event's.
  if (target_end == 0 || target_end == std::string_view::npos) return std::nullopt;

  LogEvent event;
  // Reads the time at fixed offsets: 03:04:05.123456 gives 3*3600 + 4*60 + 5 + 123456/1e6 =
  // 11045.123456.
  event.seconds_of_day = value_of(line.substr(11, 2)) * 3600.0 + value_of(line.substr(14, 2)) * 60.0 +
                         value_of(line.substr(17, 2)) + value_of(line.substr(20, 6)) / 1e6;
  event.level = level->name;
  event.target = rest.substr(0, target_end);
  event.message = rest.substr(target_end + 2);
  return event;
}

}  // namespace

std::vector<LogEvent> read_log_events(std::string_view text) {
  std::vector<LogEvent> events;
  while (!text.empty()) {
    // A last line with no line feed runs to the end of the text, and the min in remove_prefix
    // keeps it from stepping past the end.
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (auto event = read_event_line(line)) {
      events.push_back(std::move(*event));
    } else if (!events.empty()) {
      events.back().message += '\n';
      // Only one indent is removed, so a line written with more keeps the extra spaces.
      events.back().message += line.starts_with(kIndent) ? line.substr(kIndent.size()) : line;
    }
  }
  return events;
}

std::vector<size_t> raw_control_characters(std::string_view text) {
  std::vector<size_t> found;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::string_view rest = text.substr(i);
    // next is 0 at the last byte, which never falls in the C1 range.
    const auto next = rest.size() > 1 ? static_cast<unsigned char>(rest[1]) : 0;
    // The C1 controls U+0080 to U+009F take two bytes in UTF-8: 0xC2, then 0x80 to 0x9F.
    const bool c1 = byte == 0xC2 && next >= 0x80 && next <= 0x9F;
    // For a multibyte character the offset recorded is that of its first byte.
    if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F || c1 || rest.starts_with("\u2028") ||
        rest.starts_with("\u2029")) {
      found.push_back(i);
    }
  }
  return found;
}

WrittenLog::WrittenLog(log::Level max_level) {
  auto started = log::start_log_file({folder_.path()}, max_level);
  // Throws when the writer cannot start, so no test runs without its log file.
  if (!started) throw std::runtime_error("cannot start the log: " + started.error().display());
  writer_ = std::move(*started);
}

WrittenLog::~WrittenLog() { end_writer(); }

std::string WrittenLog::text() const { return read_file(folder_ / "agent.log"); }

std::string WrittenLog::finish() {
  end_writer();
  return text();
}

void WrittenLog::end_writer() {
  // Both finish() and the destructor reach here; this check makes the second call do nothing.
  if (!writer_) return;
  // Uninstalling first means later events go nowhere instead of to a writer that is being ended.
  log::uninstall();
  writer_.reset();
}

}  // namespace vekagent::testing
