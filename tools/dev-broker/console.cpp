/*
 * Writes events and plain text to one stream while keeping the prompt on the last line. A shown
 * prompt is erased before any output and, after an event, drawn again; prompt_shown_ records
 * whether the cursor sits after a drawn prompt.
 */
#include "console.h"

#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace vekagent::devbroker {
namespace {

constexpr const char* kPrompt = "broker> ";
// A carriage return and then the ANSI erase-to-end-of-line sequence, which wipes a drawn prompt
// before other text is written over it.
constexpr const char* kClearLine = "\r\033[K";

std::string local_time_now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto milliseconds = duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // Local time to the millisecond, such as 14:03:07.042; the milliseconds come from the same
  // instant as the seconds.
  return fmt::format("{:%H:%M:%S}.{:03}", fmt::localtime(system_clock::to_time_t(now)), milliseconds);
}

}  // namespace

Console::Console(std::FILE* out, bool show_prompt) : out_(out), show_prompt_(show_prompt) {}

void Console::event(const std::vector<std::string>& lines) {
  std::string text(prompt_shown_ ? kClearLine : "");
  const std::string time = local_time_now();
  for (size_t i = 0; i < lines.size(); ++i) {
    // The first line is led by the time. Each later line is led by as many spaces as the time has
    // characters (12), so the texts line up.
    text += fmt::format("{:{}} {}\n", i == 0 ? time : "", time.size(), lines[i]);
  }
  std::fputs(text.c_str(), out_);
  // The prompt is drawn again only if it was showing before.
  if (prompt_shown_) std::fputs(kPrompt, out_);
  std::fflush(out_);
}

void Console::plain(std::string_view text) {
  fmt::print(out_, "{}{}\n", prompt_shown_ ? kClearLine : "", text);
  // Unlike event, this leaves the prompt off until prompt is called again.
  prompt_shown_ = false;
  std::fflush(out_);
}

void Console::prompt() {
  if (!show_prompt_) return;
  std::fputs(kPrompt, out_);
  prompt_shown_ = true;
  std::fflush(out_);
}

}  // namespace vekagent::devbroker
