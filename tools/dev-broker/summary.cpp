/*
 * Turns what an agent sends (server reports, their sessions and the results of responses) into
 * short human-readable lines for the console. summarise_report builds its list in a fixed order:
 * server line, endpoints, sessions, host lines, then tags. The helpers show a missing field as
 * "?", an absent list as "not known" or "not sent", and an empty list as "none". Fields that parse
 * fully as integers are shown as byte sizes or UTC times, and any other text is shown as it came.
 */
#include "summary.h"

#include <charconv>
#include <chrono>
#include <cstdint>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace vekagent::devbroker {
namespace {

std::string or_unknown(const std::optional<std::string>& text) { return text.value_or("?"); }

// The whole text must be one base-10 integer, with an optional leading '-' only. Empty text,
// "12x", " 5", "+5" or a value outside the int64 range all give nullopt.
std::optional<int64_t> number_in(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// Byte counts in the largest unit that keeps them above 1.
std::string bytes(const std::optional<std::string>& text) {
  const auto value = number_in(text);
  if (!value) return or_unknown(text);
  double amount = static_cast<double>(*value);
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  while (amount >= 1024 && unit + 1 < std::size(units)) {
    amount /= 1024;
    ++unit;
  }
  return unit == 0 ? fmt::format("{} B", *value) : fmt::format("{:.1f} {}", amount, units[unit]);
}

// Milliseconds since 1970, as the agent sends session times.
std::string moment(const std::string& milliseconds) {
  // The value is floored to whole seconds: "1999" gives "1970-01-01 00:00:01 UTC". Text that is
  // not a number is returned as it came.
  const auto value = number_in(milliseconds);
  if (!value) return milliseconds;
  const std::chrono::sys_time<std::chrono::milliseconds> time{std::chrono::milliseconds(*value)};
  return fmt::format("{:%Y-%m-%d %H:%M:%S} UTC", std::chrono::floor<std::chrono::seconds>(time));
}

template <class T, class Format>
std::string joined(const std::vector<T>& items, Format format) {
  std::vector<std::string> texts;
  for (const T& item : items) texts.push_back(format(item));
  return texts.empty() ? "none" : fmt::format("{}", fmt::join(texts, ", "));
}

std::string endpoint(const broker::VekEndpoint& endpoint) {
  // Port and web path are appended only when present, while a missing protocol or address shows
  // "?".
  std::string text = fmt::format("{} {}", or_unknown(endpoint.protocol), or_unknown(endpoint.ip_address));
  if (endpoint.port) text += fmt::format(":{}", *endpoint.port);
  if (endpoint.web_url_path) text += " " + *endpoint.web_url_path;
  return text;
}

std::string server_line(const broker::VekServer& server) {
  // The display server's version comes from server.version.
  std::string text = fmt::format("report: {}, display server {}, agent {}", or_unknown(server.server_state),
                                 or_unknown(server.version), or_unknown(server.daridud_azudivi_duzav_version));
  text += fmt::format("; host {} ({})", or_unknown(server.hostname), or_unknown(server.ip));
  if (server.default_dns_name) text += ", DNS name " + *server.default_dns_name;
  if (server.port) text += fmt::format(", port {}", *server.port);
  if (server.port_udp) text += fmt::format(", UDP port {}", *server.port_udp);
  if (server.web_url_path) text += ", web path " + *server.web_url_path;
  return text;
}

std::vector<std::string> host_lines(const broker::VekHost& host) {
  std::vector<std::string> lines;
  if (host.cpu) {
    const broker::VekCpu& cpu = *host.cpu;
    lines.push_back(fmt::format("cpu: {} {} ({}), {} logical, {} cores, load {} {} {}", or_unknown(cpu.vendor),
                                or_unknown(cpu.model_name), or_unknown(cpu.architecture), or_unknown(cpu.number_of_cpus),
                                or_unknown(cpu.physical_core_count), or_unknown(cpu.load_one), or_unknown(cpu.load_five),
                                or_unknown(cpu.load_fifteen)));
  }
  if (host.system) {
    const broker::VekSystem& system = *host.system;
    lines.push_back(fmt::format("system: {} {}, version {}, build {}; memory {} of {} used, swap {} of {} used",
                                or_unknown(system.os_family), or_unknown(system.os_name), or_unknown(system.os_version),
                                or_unknown(system.os_build_number), bytes(system.used_memory),
                                bytes(system.total_memory), bytes(system.used_swap), bytes(system.total_swap)));
    // The cloud line appears when either of these two fields is present; its other fields may then
    // show "?".
    if (system.kd4_instance_id || system.kiv_region) {
      lines.push_back(fmt::format("cloud instance: {} ({}) in {}, image {}", or_unknown(system.kd4_instance_id),
                                  or_unknown(system.kd4_instance_type), or_unknown(system.kiv_region),
                                  or_unknown(system.kd4_image_id)));
    }
  }
  // An absent list shows "not known" and an empty one shows "none".
  lines.push_back("graphics: " + (host.gpus ? joined(*host.gpus,
                                                     [](const broker::VekGpu& gpu) {
                                                       return fmt::format("{} ({})", or_unknown(gpu.model_name),
                                                                          or_unknown(gpu.vendor));
                                                     })
                                            : std::string("not known")));
  lines.push_back("logged-in users: " +
                  (host.logged_in_users ? joined(*host.logged_in_users, [](const std::string& user) { return user; })
                                        : std::string("not known")));
  return lines;
}

}  // namespace

std::string summarise_session(const broker::VekSession& session) {
  // A missing state shows "(no state)" rather than "?".
  std::string text = fmt::format("{} {}", or_unknown(session.id), session.state.value_or("(no state)"));
  if (session.substate) text += "/" + *session.substate;
  text += " owner " + or_unknown(session.owner);
  if (session.name) text += fmt::format(", name \"{}\"", *session.name);
  if (session.type) text += ", " + *session.type;
  if (session.num_of_connections) text += fmt::format(", {} connections", *session.num_of_connections);
  if (session.storage_root) text += ", storage " + *session.storage_root;
  if (session.creation_time) text += ", created " + moment(*session.creation_time);
  return text;
}

std::vector<std::string> summarise_report(const broker::SessionsUpdateRequest& report) {
  // A missing vek_server is read as a default VekServer, so the report still gets its lines, with
  // "?" fields and "not known" lists.
  const broker::VekServer server = report.vek_server.value_or(broker::VekServer{});
  std::vector<std::string> lines{server_line(server)};
  lines.push_back("endpoints: " + (server.vek_endpoints ? joined(*server.vek_endpoints, endpoint)
                                                        : std::string("not known (display server not running?)")));
  // Three cases are kept apart: sessions unsent, sent but empty, or listed with one indented line
  // each.
  if (!report.vek_sessions) {
    lines.push_back("sessions: not known (display server not running?)");
  } else if (report.vek_sessions->empty()) {
    lines.push_back("sessions: none");
  } else {
    lines.push_back(fmt::format("sessions ({}):", report.vek_sessions->size()));
    for (const auto& session : *report.vek_sessions) lines.push_back("  " + summarise_session(session));
  }
  // Host lines are added only when the server sent vek_host.
  if (server.vek_host) {
    for (auto& line : host_lines(*server.vek_host)) lines.push_back(std::move(line));
  }
  lines.push_back("tags: " + (server.tags ? joined(*server.tags,
                                                   [](const broker::Tag& tag) {
                                                     return fmt::format("{}={}", or_unknown(tag.name),
                                                                        or_unknown(tag.value));
                                                   })
                                          : std::string("not sent")));
  return lines;
}

std::string summarise_result(const std::optional<broker::ResponseResult>& result) {
  // A missing result or missing success flag gives "no outcome", and false without an error gives
  // a bare "failure". Otherwise the text is the type, an optional exit code and the description,
  // for example "failure T (tool exit code 3): D".
  if (!result || !result->success) return "no outcome";
  if (*result->success) return "success";
  if (!result->error) return "failure";
  const broker::ResponseResultError& error = *result->error;
  std::string text = "failure " + or_unknown(error.error_type);
  if (error.vek_cli_code) text += fmt::format(" (tool exit code {})", *error.vek_cli_code);
  return text + ": " + or_unknown(error.description);
}

}  // namespace vekagent::devbroker
