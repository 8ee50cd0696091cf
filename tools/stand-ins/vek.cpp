// Stands in for the display server's command-line tool. Sessions live in the state folder
// (state.h); every subcommand that the agent runs is answered with JSON of the tool's shapes.
// A new session is "created" until it has been listed or described once and "running" from
// then on; a screenshot is a small PNG drawn for the session (screenshot.h). The version is
// $VEK_STANDIN_VERSION (default 2021.0.11123); options that arrived in 2021 (list-endpoints
// --json, close-session --logout-user, create-session --sm-version) are refused by older
// versions, as such a tool would. A table "delays" in the state folder (delays.json,
// {"get-screenshot": 3, "create-session": "hang"}) makes subcommands slow by that many seconds,
// or hang until they are killed, as a display server under load would; "hang-with-helper" first
// starts a helper process that holds the tool's output open, as a tool that hands work to a
// process of its own would, and adds a line "TOOL-PID HELPER-PID" to the file "helpers" in the
// state folder.

#include <array>
#include <chrono>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "argument_parser.h"
#include "json_value.h"
#include "program.h"
#include "screenshot.h"
#include "state.h"
#include "support/base64.h"
#include "support/unicode.h"
#include "system.h"
#include "text.h"

namespace {

using namespace vekagent::standins;

constexpr int kSessionNotFound = 3;
constexpr int kSessionExists = 4;

// A refusal of the tool's own: its message on standard error, and its exit status.
struct ToolError {
  std::string message;
  int status;
};

// The version from $VEK_STANDIN_VERSION: three integers joined by dots.
Json version() {
  const std::string text = system::environment("VEK_STANDIN_VERSION").value_or("2021.0.11123");
  std::vector<std::string> parts{""};
  for (const char c : text) {
    if (c == '.')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  if (parts.size() != 3)
    throw std::invalid_argument("VEK_STANDIN_VERSION is no version of three numbers: " + repr(text));
  Json record = Json::Object();
  for (size_t i = 0; i < parts.size(); ++i) {
    auto digits = parse_int(parts[i]);
    if (!digits) throw std::invalid_argument("VEK_STANDIN_VERSION has no number in " + repr(parts[i]));
    record.set(std::array{"major", "minor", "revision"}[i], Json::Integer{std::move(*digits)});
  }
  return record;
}

void print_json(const Json& value) { print(value.dump(2) + "\n"); }

// "2024-05-06T07:08:09.123Z": now in UTC, to the millisecond.
std::string now_rfc3339() {
  using namespace std::chrono;
  const auto now = floor<milliseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss time(now - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

// The session as the tool prints it; members of the stand-in's own stay out.
Json printed(const Json& session) {
  Json shown = Json::Object();
  for (const char* key : {"id", "name", "owner", "num-of-connections", "creation-time", "last-disconnection-time",
                          "storage-root", "type", "status"}) {
    if (const Json* value = session.find(key)) shown.set(key, *value);
  }
  return shown;
}

Json& find(Json& sessions, const std::string& session_id) {
  Json* session = sessions.find(session_id);
  if (session == nullptr) throw ToolError{"Error: session '" + session_id + "' does not exist", kSessionNotFound};
  return *session;
}

// Once the tool has shown a created session, it is running.
void seen(Json& session) {
  if (session.at("status").is<std::string>() && session.at("status").text() == "created") {
    session.set("status", "running");
  }
}

// A file's text, its line ends made "\n".
std::string read_text(const std::string& path, std::string_view what) {
  std::string bytes;
  try {
    bytes = read_file(system::file_path(path));
  } catch (const std::system_error& error) {
    throw ToolError{fmt::format("Error: cannot read {} '{}': {}", what, path, error.code().message()), 1};
  }
  if (!vekagent::is_valid_utf8(bytes)) throw std::invalid_argument(std::string(what) + " '" + path + "' is not UTF-8");
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r') {
      text += bytes[i];
    } else {
      text += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    }
  }
  return text;
}

void list_endpoints(const Json&) {
  print_json(Json::Object{
      {"endpoints",
       Json::Array{
           Json::Object{
               {"address", "0.0.0.0"}, {"port", 8443}, {"port-udp", 8443}, {"protocol", "http"}, {"web-url-path", "/"}},
           Json::Object{{"address", "0.0.0.0"}, {"port", 8443}, {"protocol", "quic"}}}}});
}

void list_sessions(const Json&) {
  LockedTable sessions("sessions");
  Json::Array shown;
  for (const auto& [id, session] : sessions.table().object()) shown.push_back(printed(session));
  print_json(shown);
  for (auto& [id, session] : sessions.table().object()) seen(session);
  sessions.save();
}

void describe_session(const Json& arguments) {
  LockedTable sessions("sessions");
  Json& session = find(sessions.table(), arguments.at("session_id").text());
  print_json(printed(session));
  seen(session);
  sessions.save();
}

void create_session(const Json& arguments) {
  const std::string& session_id = arguments.at("session_id").text();
  Json permissions;
  if (const Json& file = arguments.at("permissions_file"); file.truthy()) {
    permissions = read_text(file.text(), "permissions file");
  }
  if (const Json& init = arguments.at("init"); !init.is<std::nullptr_t>()) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(system::file_path(init.text()), error)) {
      throw ToolError{"Error: init file '" + init.text() + "' does not exist", 1};
    }
  }
  LockedTable sessions("sessions");
  if (sessions.table().find(session_id) != nullptr) {
    throw ToolError{"Error: session '" + session_id + "' already exists", kSessionExists};
  }
  const Json& type = arguments.at("type");
  if (type.is<std::string>() && type.text() == "console") {
    for (const auto& [id, session] : sessions.table().object()) {
      const Json& other = session.at("type");
      if (other.is<std::string>() && other.text() == "console")
        throw ToolError{"Error: a console session already exists", kSessionExists};
    }
  }
  Json session = Json::Object{{"id", session_id},
                              {"owner", arguments.at("owner")},
                              {"num-of-connections", 0},
                              {"creation-time", now_rfc3339()},
                              {"last-disconnection-time", ""},
                              {"type", type.truthy() ? type : Json("virtual")},
                              {"status", "created"},
                              {"user", arguments.at("user")}};
  for (const auto& [key, value] : {std::pair<const char*, Json>{"name", arguments.at("name")},
                                   {"storage-root", arguments.at("storage_root")},
                                   {"init", arguments.at("init")},
                                   {"permissions", permissions},
                                   {"max-concurrent-clients", arguments.at("max_concurrent_clients")},
                                   {"gl", arguments.at("gl")}}) {
    if (!value.is<std::nullptr_t>()) session.set(key, value);
  }
  sessions.table().set(session_id, std::move(session));
  sessions.save();
  print("Session '" + session_id + "' successfully created\n");
}

void close_session(const Json& arguments) {
  const std::string& session_id = arguments.at("session_id").text();
  LockedTable sessions("sessions");
  find(sessions.table(), session_id);
  sessions.table().erase(session_id);
  sessions.save();
  print("Session '" + session_id + "' successfully closed\n");
}

void set_permissions(const Json& arguments) {
  const std::string permissions = read_text(arguments.at("file").text(), "permissions file");
  const std::string& session_id = arguments.at("session").text();
  LockedTable sessions("sessions");
  find(sessions.table(), session_id).set("permissions", permissions);
  sessions.save();
  print("Permissions of session '" + session_id + "' successfully updated\n");
}

void get_screenshot(const Json& arguments) {
  const std::string& format = arguments.at("format").text();
  if (vekagent::to_lower(format) != "png") throw ToolError{"Error: unsupported image format '" + format + "'", 1};
  const int64_t max_width = arguments.at("max_width").to_int64();
  const int64_t max_height = arguments.at("max_height").to_int64();
  if (max_width < 1 || max_height < 1) throw ToolError{"Error: the largest width and height must be positive", 1};
  const std::string& session_id = arguments.at("session_id").text();
  {
    LockedTable sessions("sessions");
    find(sessions.table(), session_id);
    sessions.save();
  }
  const Screenshot shot = screenshot(session_id, max_width, max_height);
  print_json(Json::Object{{"width", shot.width},
                          {"height", shot.height},
                          {"format", "PNG"},
                          {"base64", vekagent::base64_encode(shot.png)}});
}

// Waits as long as the delays table asks for the subcommand.
void hold_up(const std::string& command) {
  Json delay;
  {
    LockedTable delays("delays");
    if (const Json* found = delays.table().find(command)) delay = *found;
    delays.save();
  }
  const bool helper = delay.is<std::string>() && delay.text() == "hang-with-helper";
  if (helper) {
    const int helper_id = system::start_helper();
    append_line("helpers", fmt::format("{} {}\n", system::process_id(), helper_id));
  }
  if (helper || (delay.is<std::string>() && delay.text() == "hang")) {
    print_error("vek (stand-in): " + command + " hangs, as delays.json in the state folder asks\n");
    wait_forever();
  }
  if (!delay.truthy()) return;
  const double seconds = delay.to_double();
  // At most as long as a count of nanoseconds in 64 bits holds.
  if (!(seconds >= 0) || seconds > static_cast<double>(std::numeric_limits<int64_t>::max()) / 1e9)
    throw std::invalid_argument("no length of a sleep: " + delay.dump(-1));
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void build(ArgumentParser& vek, int64_t major) {
  const bool since_2021 = major > 2020;
  enum class JsonOption { Required, Optional, None };
  const auto command = [&](const std::string& name, JsonOption json) -> ArgumentParser& {
    ArgumentParser& sub = vek.subcommand(name);
    if (json != JsonOption::None) sub.flag("--json", json == JsonOption::Required);
    return sub;
  };
  command("version", JsonOption::Required);
  command("list-endpoints", since_2021 ? JsonOption::Optional : JsonOption::None);
  command("list-sessions", JsonOption::Required);
  command("describe-session", JsonOption::Required).positional("session_id");

  ArgumentParser& create = command("create-session", JsonOption::None);
  create.option("--owner", {.required = true});
  create.option("--user", {.required = true});
  create.option("--name");
  create.option("--type", {.choices = {"virtual", "console"}});
  create.option("--storage-root");
  create.option("--init");
  create.option("--permissions-file");
  create.option("--max-concurrent-clients", {.integer = true});
  create.option("--gl", {.choices = {"on", "off"}});
  if (since_2021) create.option("--sm-version");
  create.positional("session_id");

  ArgumentParser& close = command("close-session", JsonOption::None);
  close.positional("session_id");
  if (since_2021) close.flag("--logout-user");

  ArgumentParser& shot = command("get-screenshot", JsonOption::Required);
  shot.positional("session_id");
  shot.option("--max-width", {.required = true, .integer = true});
  shot.option("--max-height", {.required = true, .integer = true});
  shot.option("--format", {.required = true});

  ArgumentParser& permissions = command("set-permissions", JsonOption::None);
  permissions.option("--session", {.required = true});
  permissions.option("--file", {.required = true});
}

int vek(const std::vector<std::string>& argv) {
  const Json tool_version = version();
  ArgumentParser parser("vek");
  build(parser, tool_version.at("major").to_int64());
  const Json arguments = parser.parse(argv);
  const std::string& command = arguments.at("command").text();
  if (command != "version" && server_stopped()) {
    print_error("vekserver service is not running\n");
    return 1;
  }
  hold_up(command);
  const std::vector<std::pair<std::string, void (*)(const Json&)>> actions = {
      {"version", [](const Json&) { print_json(version()); }},
      {"list-endpoints", list_endpoints},
      {"list-sessions", list_sessions},
      {"describe-session", describe_session},
      {"create-session", create_session},
      {"close-session", close_session},
      {"get-screenshot", get_screenshot},
      {"set-permissions", set_permissions},
  };
  try {
    for (const auto& [name, action] : actions) {
      if (name == command) action(arguments);
    }
  } catch (const ToolError& error) {
    print_error(error.message + "\n");
    return error.status;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run_program("vek", argc, argv, vek); }
