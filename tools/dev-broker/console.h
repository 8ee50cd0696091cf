#pragma once

// What the development broker shows its person: one line per event, each opened by the
// local time, with continuation lines indented below it. On a terminal the prompt is
// cleared before an event and drawn again after it.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace vekagent::devbroker {

class Console {
 public:
  Console(std::FILE* out, bool show_prompt);

  void event(std::string_view line) { event(std::vector<std::string>{std::string(line)}); }
  // The first line carries the time; the others follow indented under it.
  void event(const std::vector<std::string>& lines);
  // Text without a time, such as the help or an echoed command.
  void plain(std::string_view text);
  void prompt();
  // The person pressed Enter: the prompt's line is theirs now.
  void input_taken() { prompt_shown_ = false; }

 private:
  std::FILE* out_;
  bool show_prompt_;
  bool prompt_shown_ = false;
};

}  // namespace vekagent::devbroker
