/*
 * Turns one line from the prompt or a script into a Command. split_words breaks the line into
 * words and the first word picks the command. The remaining words go into Arguments, which sorts
 * them into positional words and key=value options and remembers the first mistake. Each command's
 * parser calls check before reading anything, then converts options with whole_number,
 * number_option and limit_option and fills in defaults. Any failure comes back as a message for
 * the person instead of a command, and blank or '#' lines come back as Nothing.
 */
#include "commands.h"

#include <charconv>
#include <map>
#include <vector>

#include <fmt/format.h>

namespace vekagent::devbroker {
namespace {

// Used for every timeout option that is left out.
constexpr std::chrono::seconds kDefaultLimit{30};

using Words = std::vector<std::string>;
using Error = tl::unexpected<std::string>;

// Example: create s1 bob name="My desk" gives create, s1, bob and name=My desk. Quotes may open
// mid-word, so a"b c"d is the one word ab cd.
Result<Words, std::string> split_words(std::string_view line) {
  Words words;
  size_t i = 0;
  while (i < line.size()) {
    // Spaces, tabs and carriage returns separate words; a run of them counts as one gap, and
    // leading or trailing ones give no empty word.
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    std::string word;
    bool quoted = false;
    // Inside quotes the word goes on past separators until the quote closes.
    for (; i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t' && line[i] != '\r')); ++i) {
      const char c = line[i];
      // Quote marks themselves never enter the word.
      if (c == '"') {
        quoted = !quoted;
      } else if (quoted && c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
        word += line[++i];
      } else {
        word += c;
      }
    }
    // An unclosed quote fails the whole line, not just the word.
    if (quoted) return Error("a double quote is not closed");
    words.push_back(std::move(word));
  }
  // A line of only separators gives no words, which parse_command turns into Nothing.
  return words;
}

// The words of one command: its positional arguments, then its key=value options.
class Arguments {
 public:
  // Mistakes are not thrown but kept for check, so construction always succeeds.
  Arguments(std::string command, Words words) : command_(std::move(command)) {
    for (auto& word : words) {
      const size_t equals = word.find('=');
      if (equals == std::string::npos) {
        // A word without '=' is positional only while no option has been seen; after one it is an
        // error.
        if (options_.empty()) {
          positional_.push_back(std::move(word));
        } else if (error_.empty()) {
          error_ = fmt::format("'{}' stands after the options", word);
        }
      } else if (!options_.emplace(word.substr(0, equals), word.substr(equals + 1)).second && error_.empty()) {
        error_ = fmt::format("option '{}' is given twice", word.substr(0, equals));
      }
    }
  }

  // Checks the counts and the option names; call before taking anything.
  Result<void, std::string> check(size_t least, size_t most, std::initializer_list<std::string_view> known) const {
    if (!error_.empty()) return Error(error_);
    // For create, which takes (2, 2), three words give "create takes 2 arguments; see help";
    // expect-response, which takes (1, 2), says "1 to 2 arguments". Construction errors are
    // reported before this.
    if (positional_.size() < least || positional_.size() > most) {
      return Error(fmt::format("{} takes {} argument{}; see help", command_,
                               least == most ? fmt::format("{}", least) : fmt::format("{} to {}", least, most),
                               most == 1 ? "" : "s"));
    }
    // Options are checked after the counts, in key order, and the first unknown key is reported.
    for (const auto& [key, value] : options_) {
      bool found = false;
      for (std::string_view name : known) found = found || key == name;
      if (!found) return Error(fmt::format("{} has no option '{}'; see help", command_, key));
    }
    return {};
  }

  // Throws std::out_of_range past the end; the parsers call it only for indices that check has
  // guaranteed.
  const std::string& at(size_t index) const { return positional_.at(index); }
  // For optional positions, such as expect-response's error type.
  std::optional<std::string> positional(size_t index) const {
    return index < positional_.size() ? std::optional(positional_[index]) : std::nullopt;
  }
  std::optional<std::string> option(std::string_view key) const {
    const auto found = options_.find(std::string(key));
    return found == options_.end() ? std::nullopt : std::optional(found->second);
  }

 private:
  std::string command_;
  Words positional_;
  std::map<std::string, std::string> options_;
  std::string error_;
};

// Accepts only an optional minus sign and decimal digits filling the whole text: "12" gives 12,
// while "+3", " 3", "12x" and values beyond int64_t give nothing.
std::optional<int64_t> whole_number(std::string_view text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Three outcomes: an error when the option is not a whole number, an empty value when it is
// absent, and the number otherwise.
Result<std::optional<int64_t>, std::string> number_option(const Arguments& arguments, std::string_view key) {
  const auto text = arguments.option(key);
  if (!text) return std::optional<int64_t>();
  const auto value = whole_number(*text);
  if (!value) return Error(fmt::format("{}={} is not a whole number", key, *text));
  return value;
}

Result<std::chrono::seconds, std::string> limit_option(const Arguments& arguments) {
  auto seconds = number_option(arguments, "timeout");
  if (!seconds) return Error(seconds.error());
  // timeout=0 and negative timeouts are refused; above 1, int64_t is the only bound.
  if (*seconds && **seconds < 1) return Error("timeout must be at least 1 second");
  return *seconds ? std::chrono::seconds(**seconds) : kDefaultLimit;
}

Result<Command, std::string> create(const Arguments& arguments) {
  if (auto checked = arguments.check(2, 2,
                                     {"type", "name", "storage-root", "init-file", "init-script-path", "autorun-file",
                                      "autorun-args", "max-clients", "gl", "permissions"});
      !checked) {
    return Error(checked.error());
  }
  SendCreate command;
  broker::CreateSessionRequest& request = command.request;
  request.session_id = arguments.at(0);
  request.user = arguments.at(1);
  // Only type has a default here, and any text is passed on as the type; the other options stay
  // empty when left out.
  request.type = arguments.option("type").value_or("VIRTUAL");
  request.name = arguments.option("name");
  request.storage_root = arguments.option("storage-root");
  request.init_file = arguments.option("init-file");
  request.init_script_path = arguments.option("init-script-path");
  request.autorun_file = arguments.option("autorun-file");
  if (const auto list = arguments.option("autorun-args")) {
    std::vector<std::string> items;
    // Splits at every comma and keeps empty items: "a,b" gives a and b, "a,,b" gives three items
    // with an empty middle, and "a," ends with an empty one. The last substr asks for npos - start
    // characters, which substr clamps to the rest of the text.
    for (size_t start = 0;;) {
      const size_t comma = list->find(',', start);
      items.push_back(list->substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    request.autorun_file_arguments = std::move(items);
  }
  auto clients = number_option(arguments, "max-clients");
  if (!clients) return Error(clients.error());
  // Left empty when max-clients is absent.
  request.max_concurrent_client = *clients;
  if (const auto gl = arguments.option("gl")) {
    // Only the exact words on and off are taken; the flag stays unset when gl is absent.
    if (*gl != "on" && *gl != "off") return Error("gl takes on or off");
    request.vek_gl_enabled = *gl == "on";
  }
  // Only the path is kept here; the file is read when the command runs.
  if (const auto file = arguments.option("permissions")) command.permissions_file = *file;
  return command;
}

Result<Command, std::string> screenshot(const Arguments& arguments) {
  if (auto checked = arguments.check(1, 1, {"max-width", "max-height", "format"}); !checked) {
    return Error(checked.error());
  }
  auto width = number_option(arguments, "max-width");
  if (!width) return Error(width.error());
  auto height = number_option(arguments, "max-height");
  if (!height) return Error(height.error());
  broker::GetScreenshotRequest request;
  request.session_id = arguments.at(0);
  // The defaults are 1280 by 800, as help_text states; format is passed on unchecked.
  request.max_width = width->value_or(1280);
  request.max_height = height->value_or(800);
  request.format = arguments.option("format").value_or("png");
  return SendScreenshot{std::move(request)};
}

Result<Command, std::string> garbage(const Arguments& arguments) {
  if (auto checked = arguments.check(1, 1, {"largest"}); !checked) return Error(checked.error());
  const auto count = whole_number(arguments.at(0));
  // The count is the positional word, a whole number from 1 to 1000000.
  if (!count || *count < 1 || *count > 1'000'000) return Error("garbage takes a count from 1 to 1000000");
  auto largest = number_option(arguments, "largest");
  if (!largest) return Error(largest.error());
  // 64 << 20 is 67108864; the floor of 16 keeps the sizes computed in garbage_frame from going
  // negative.
  if (*largest && (**largest < 16 || **largest > 64 << 20)) return Error("largest takes 16 to 67108864 bytes");
  // 64 << 10 gives 65536 bytes when largest is absent.
  return SendGarbage{static_cast<int>(*count), static_cast<size_t>(largest->value_or(64 << 10))};
}

Result<Command, std::string> expect_response(const Arguments& arguments) {
  // One or two positional words: the outcome and an optional error type.
  if (auto checked = arguments.check(1, 2, {"timeout"}); !checked) return Error(checked.error());
  const std::string& outcome = arguments.at(0);
  if (outcome != "success" && outcome != "failure") return Error("expect-response takes success or failure");
  auto limit = limit_option(arguments);
  if (!limit) return Error(limit.error());
  // Checked after the timeout, so a bad timeout is reported first.
  if (outcome == "success" && arguments.positional(1)) return Error("an error type goes with failure only");
  return ExpectResponse{outcome == "success", arguments.positional(1), *limit};
}

// Shared by wait-connected and wait-report, which differ only in the type built.
template <class Wait>
Result<Command, std::string> wait(const Arguments& arguments) {
  if (auto checked = arguments.check(0, 0, {"timeout"}); !checked) return Error(checked.error());
  auto limit = limit_option(arguments);
  if (!limit) return Error(limit.error());
  return Wait{*limit};
}

// For commands that take no words at all.
template <class Plain>
Result<Command, std::string> plain(const Arguments& arguments) {
  if (auto checked = arguments.check(0, 0, {}); !checked) return Error(checked.error());
  return Plain{};
}

}  // namespace

Result<Command, std::string> parse_command(std::string_view line) {
  auto words = split_words(line);
  if (!words) return Error(words.error());
  // A blank line, or a first word starting with '#', yields Nothing; a '#' later in the line is an
  // ordinary character.
  if (words->empty() || words->front().starts_with('#')) return Nothing{};
  const std::string name = words->front();
  // The command name is removed, so positions count from the first argument.
  words->erase(words->begin());
  const Arguments arguments(name, std::move(*words));
  if (name == "create") return create(arguments);
  if (name == "close") {
    if (auto checked = arguments.check(1, 1, {}); !checked) return Error(checked.error());
    // The request id is left for run to set when it sends the request.
    return SendClose{broker::DeleteSessionRequest{std::nullopt, arguments.at(0)}};
  }
  if (name == "screenshot") return screenshot(arguments);
  if (name == "permissions") {
    if (auto checked = arguments.check(2, 2, {}); !checked) return Error(checked.error());
    // The session and file name go on as given; the file is read when the command runs.
    return SendPermissions{arguments.at(0), arguments.at(1)};
  }
  if (name == "garbage") return garbage(arguments);
  if (name == "wait-connected") return wait<WaitConnected>(arguments);
  if (name == "wait-report") return wait<WaitReport>(arguments);
  if (name == "expect-response") return expect_response(arguments);
  if (name == "disconnect") return plain<Disconnect>(arguments);
  if (name == "silence") return plain<Silence>(arguments);
  if (name == "help") return plain<Help>(arguments);
  // quit and exit are the same command.
  if (name == "quit" || name == "exit") return plain<Quit>(arguments);
  // Names are case-sensitive, so "Create" is unknown.
  return Error(fmt::format("unknown command '{}'; type help", name));
}

std::string_view help_text() {
  return R"(Requests to the connected agent (each response is shown when it comes):
  create SESSION USER [type=VIRTUAL|CONSOLE] [name=TEXT] [storage-root=PATH]
         [init-file=PATH] [init-script-path=PATH] [autorun-file=PATH] [autorun-args=A,B,...]
         [max-clients=N] [gl=on|off] [permissions=FILE]
                                 create a display session (type VIRTUAL unless given)
  close SESSION                  close a display session
  screenshot SESSION [max-width=N] [max-height=N] [format=png]
                                 take a screenshot (1280 x 800 png unless given); the
                                 image is saved in the screenshots folder
  permissions SESSION FILE       replace a session's permissions with the file's content
  garbage COUNT [largest=BYTES]  send COUNT frames that hold no request (malformed, wrong
                                 types, unknown members nested deep, oversized, binary);
                                 the largest are 65536 bytes unless given
Waits, for scripts (timeout in seconds, 30 unless given):
  wait-connected [timeout=S]     until an agent has connected and shaken hands
  wait-report [timeout=S]        until the next server report arrives
  expect-response success|failure [ERROR_TYPE] [timeout=S]
                                 until the latest request is answered, then check it
Other:
  disconnect                     close the agent's connection (it reconnects)
  silence                        stop reading and writing the agent's connection without
                                 closing it, as a dropped route would; the agent notices
                                 after its silence limit and connects again
  help                           this text
  quit                           stop the broker (also Ctrl+C, or Ctrl+D at the prompt)
Words with spaces go in double quotes: create s1 bob name="My desk")";
}

}  // namespace vekagent::devbroker
