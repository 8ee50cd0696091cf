#pragma once

// The development broker's commands, typed at its prompt or read from a script file: the
// four broker requests, waits that make scripted runs deterministic, and a few of its own.
// Words are separated by spaces; double quotes keep spaces in a word (a backslash keeps a
// double quote or a backslash); options are key=value words after the positional ones; a
// line that starts with '#' is a comment.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "broker/records.h"
#include "base/result.h"

namespace vekagent::devbroker {

struct SendCreate {
  broker::CreateSessionRequest request;  // everything but the request id and the permissions
  std::optional<std::filesystem::path> permissions_file;
};
struct SendClose {
  broker::DeleteSessionRequest request;
};
struct SendScreenshot {
  broker::GetScreenshotRequest request;
};
struct SendPermissions {
  std::string session_id;
  std::filesystem::path permissions_file;
};
// Sends frames that hold no broker request: malformed JSON, members of the wrong type,
// unknown or deeply nested members, oversized, binary. The agent must stay up.
struct SendGarbage {
  int count;
  size_t largest;  // bytes of the oversized and the deeply nested frames
};
// Waits until an agent has connected and completed its handshake (at once when one has).
struct WaitConnected {
  std::chrono::seconds limit;
};
// Waits for the next server report that arrives after the command.
struct WaitReport {
  std::chrono::seconds limit;
};
// Waits for the response to the latest request and checks its outcome.
struct ExpectResponse {
  bool success;
  std::optional<std::string> error_type;
  std::chrono::seconds limit;
};
// Closes the agent's WebSocket, as a broker that goes away would.
struct Disconnect {};
// Stops reading and writing the agent's WebSocket without closing it, as a broker behind a
// dropped route would; the agent's next connection is served as usual.
struct Silence {};
struct Help {};
struct Quit {};
struct Nothing {};  // an empty line or a comment

using Command = std::variant<SendCreate, SendClose, SendScreenshot, SendPermissions, SendGarbage, WaitConnected,
                             WaitReport, ExpectResponse, Disconnect, Silence, Help, Quit, Nothing>;

// The command, or why the line is not one.
Result<Command, std::string> parse_command(std::string_view line);

std::string_view help_text();

}  // namespace vekagent::devbroker
