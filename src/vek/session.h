#pragma once

// One display session as the display server's tool prints it with --json (after the tool
// runner has renamed every "type" key to "session-type").

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "support/json_reader.h"
#include "support/json_record.h"

namespace vekagent::vek {

enum class SessionState { Created, Running, Closing, Closed, Pending };

// The debug name: "Running".
std::string debug_value(SessionState state);

struct License {
  std::string product;
  std::string status;
  std::optional<std::string> check_timestamp;  // milliseconds since 1970 as decimal text
  friend bool operator==(const License&, const License&) = default;
};

struct DisplayLayout {
  int64_t width = 0;
  int64_t height = 0;
  int64_t x = 0;
  int64_t y = 0;
  friend bool operator==(const DisplayLayout&, const DisplayLayout&) = default;
};

struct Session {
  std::string id;
  std::optional<std::string> name;
  std::string owner;
  std::optional<std::string> x11_display;
  std::optional<std::string> x11_authority;
  int64_t num_of_connections = 0;
  std::optional<std::string> creation_time;            // milliseconds since 1970 as decimal text
  std::optional<std::string> last_disconnection_time;  // likewise
  std::optional<std::string> licensing_mode;
  std::optional<std::vector<License>> licenses;
  std::optional<std::vector<DisplayLayout>> display_layout;
  std::optional<std::string> storage_root;
  std::optional<std::string> session_type;  // "VIRTUAL" or "CONSOLE"
  std::optional<SessionState> status;
  friend bool operator==(const Session&, const Session&) = default;
};

// Member rules of their own. Each member they read may be left out, also in the array form.

// A JSON string only (null fails); the empty string gives absent, anything else must be an
// RFC 3339 date-time and becomes its milliseconds since 1970 as decimal text.
bool parse_cli_timestamp(json::JsonReader& in, std::optional<std::string>& out);
// "virtual" gives "VIRTUAL", "console" gives "CONSOLE"; any other text and any value that is
// not a string give absent without an error.
bool parse_cli_session_type(json::JsonReader& in, std::optional<std::string>& out);
// One of the five state texts, or an object whose one key is such a text and whose value is
// null; null and every other kind of value fail with "expected value".
bool read_session_state(json::JsonReader& in, std::optional<SessionState>& out);

constexpr auto json_shape(std::type_identity<License>) {
  return json::shape<License>("License", json::member("product", &License::product),
                              json::member("status", &License::status),
                              json::member("check-timestamp", &License::check_timestamp, parse_cli_timestamp));
}

constexpr auto json_shape(std::type_identity<DisplayLayout>) {
  using R = DisplayLayout;
  return json::shape<R>("DisplayLayout", json::member("width", &R::width), json::member("height", &R::height),
                        json::member("x", &R::x), json::member("y", &R::y));
}

constexpr auto json_shape(std::type_identity<Session>) {
  using R = Session;
  return json::shape<R>(
      "Session", json::member("id", &R::id), json::member("name", &R::name), json::member("owner", &R::owner),
      json::member("x11-display", &R::x11_display), json::member("x11-authority", &R::x11_authority),
      json::member("num-of-connections", &R::num_of_connections),
      json::member("creation-time", &R::creation_time, parse_cli_timestamp),
      json::member("last-disconnection-time", &R::last_disconnection_time, parse_cli_timestamp),
      json::member("licensing-mode", &R::licensing_mode), json::member("licenses", &R::licenses),
      json::member("display-layout", &R::display_layout), json::member("storage-root", &R::storage_root),
      json::member("session-type", &R::session_type, parse_cli_session_type),
      json::member("status", &R::status, read_session_state));
}

}  // namespace vekagent::vek
