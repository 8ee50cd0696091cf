/*
 * Reads a session's state, timestamps and session type from the tool's JSON through a JsonReader,
 * turning the tool's texts into the forms the broker takes. One table, kStates, gives each state
 * its JSON text and its debug name. Both state reading and debug_value search that table.
 */
#include "vek/session.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "vek/timestamp.h"

namespace vekagent::vek {
namespace {

struct StateName {
  SessionState state;
  std::string_view text;
  std::string_view debug;
};

// Both lookups scan this table, so a state missing here would get an empty debug name and its text
// would be rejected as an unknown variant.
constexpr std::array<StateName, 5> kStates = {{
    {SessionState::Created, "created", "Created"},
    {SessionState::Running, "running", "Running"},
    {SessionState::Closing, "closing", "Closing"},
    {SessionState::Closed, "closed", "Closed"},
    {SessionState::Pending, "pending", "Pending"},
}};

// Reads a state's text, which stands where a variant name is expected.
bool read_state_name(json::JsonReader& in, std::optional<SessionState>& out) {
  if (in.peek() != '"') return in.fail_invalid_type("variant identifier");
  std::string text;
  if (!in.read_string(text)) return false;
  for (const StateName& name : kStates) {
    if (name.text == text) {
      out = name.state;
      return true;
    }
  }
  return in.fail_here(fmt::format(
      "unknown variant `{}`, expected one of `created`, `running`, `closing`, `closed`, `pending`", text));
}

}  // namespace

std::string debug_value(SessionState state) {
  for (const StateName& name : kStates) {
    if (name.state == state) return std::string(name.debug);
  }
  return {};
}

bool parse_cli_timestamp(json::JsonReader& in, std::optional<std::string>& out) {
  std::string text;
  if (!in.read_string(text)) return false;
  if (text.empty()) {
    out.reset();
    return true;
  }
  const auto millis = unix_millis_from_rfc3339(text);
  if (!millis) return in.fail_in_record(std::string(millis.error()));
  // For example "1970-01-01T00:00:01.5Z" gives 1500 milliseconds, stored as the text "1500".
  out = std::to_string(*millis);
  return true;
}

bool parse_cli_session_type(json::JsonReader& in, std::optional<std::string>& out) {
  out.reset();
  // A value that is not a string is skipped whole, so the reader moves on to the next member.
  if (in.peek() != '"') return in.skip_value();
  std::string text;
  if (!in.read_string(text)) return false;
  if (text == "virtual") out = "VIRTUAL";
  if (text == "console") out = "CONSOLE";
  return true;
}

bool read_session_state(json::JsonReader& in, std::optional<SessionState>& out) {
  switch (in.peek()) {
    case '"':
      return read_state_name(in, out);
    case '{': {
      // {"running": null}
      if (!in.enter() || !read_state_name(in, out) || !in.take_colon()) return false;
      bool was_null = false;
      if (!in.take_null(was_null)) return false;
      if (!was_null) return in.fail_invalid_type("unit");
      // After the null value the object must close at once, so a second key, as in {"running":
      // null, "x": 1}, fails with "expected value".
      in.leave();
      const int next = in.peek();
      if (next == '}') {
        in.bump();
        return true;
      }
      return in.fail_here(next == json::JsonReader::kEnd ? "EOF while parsing an object" : "expected value");
    }
    case json::JsonReader::kEnd:
      return in.fail_at_next("EOF while parsing a value");
    default:
      return in.fail_at_next("expected value");
  }
}

}  // namespace vekagent::vek
