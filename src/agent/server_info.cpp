/*
 * Builds one sessionsUpdateRequest from the display server's tool and the live host. Endpoints are
 * listed first, host figures are read next and sessions are listed last, each tool call passing
 * through unless_stopped. A stopped display server leaves the endpoint and session lists absent
 * rather than failing. Any other tool error returns at once, so nothing after that call is
 * gathered. The caller's Host is used by reference, and its collector is refreshed before its
 * snapshot is read.
 */
#include "agent/server_info.h"

#include <charconv>
#include <optional>
#include <utility>
#include <variant>

#include "agent/agent_version.h"
#include "agent/log_target.h"
#include "broker/messages.h"
#include "broker/server_endpoint.h"
#include "broker/session_conversion.h"
#include "cli/vek_cli.h"
#include "host/host.h"
#include "host/queries.h"
#include "host/system_facts.h"
#include "log/log.h"
#include "support/json_record.h"
#include "utils/ip_address.h"

namespace vekagent::agent {

namespace asio = boost::asio;
using vek::VekError;

namespace {

// A stopped display server is no failure of the report: what it would have listed stays
// absent. Any other failure of the tool keeps this tick's report from being sent.
template <class List>
Result<std::optional<List>, AgentError> unless_stopped(Result<List, VekError> listed) {
  // Three outcomes: the list, an empty optional for ServerNotRunning, or the tool error wrapped as
  // AgentError's VekError.
  if (listed) return std::optional<List>(std::move(*listed));
  if (std::holds_alternative<VekError::ServerNotRunning>(listed.error().variant())) return std::nullopt;
  return unexpected(AgentError(AgentError::VekError{std::move(listed.error())}));
}

// The shortest text that reads back as the same number, without exponent: 0, 0.25, 2.5.
std::string load_text(double load) {
  // 400 chars hold any finite double in fixed notation; the largest has 309 integer digits. With
  // no precision given, to_chars writes the shortest round-trip form, so 1e20 becomes
  // "100000000000000000000" and 0.1 becomes "0.1".
  char buffer[400];
  const auto written = std::to_chars(std::begin(buffer), std::end(buffer), load, std::chars_format::fixed);
  return std::string(buffer, written.ptr);
}

// The collector's memory figures are whole thousands of bytes; the broker takes them times
// 1024.
std::string memory_text(uint64_t thousands) { return std::to_string(thousands * 1024); }

// Architecture is a fixed string here; physical_core_count stays absent when the facts hold no
// core count.
broker::VekCpu cpu_record(const host::SystemFacts& facts) {
  return broker::VekCpu{
      .architecture = "x86_64",
      .load_fifteen = load_text(facts.load_fifteen),
      .load_five = load_text(facts.load_five),
      .load_one = load_text(facts.load_one),
      .model_name = facts.processor_brand,
      .number_of_cpus = std::to_string(facts.logical_processors),
      .physical_core_count =
          facts.physical_cores ? std::optional<std::string>(std::to_string(*facts.physical_cores)) : std::nullopt,
      .vendor = facts.processor_vendor,
  };
}

broker::VekSystem system_record(const host::SystemFacts& facts, std::optional<std::string> os_version,
                                const std::optional<host::KivInfo>& cloud) {
  broker::VekSystem system;
  // Cloud fields are set only when the host has KivInfo; otherwise they keep their defaults.
  if (cloud) {
    system.kiv_region = cloud->kiv_region;
    system.kd4_image_id = cloud->kd4_image_id;
    system.kd4_instance_id = cloud->kd4_instance_id;
    system.kd4_instance_type = cloud->kd4_instance_type;
  }
  system.os_build_number = facts.build_number;
  system.os_family = "windows";
  system.os_name = facts.version_and_build;
  system.os_version = std::move(os_version);
  // A total_memory of 16, for example, becomes "16384".
  system.total_memory = memory_text(facts.total_memory);
  system.total_swap = memory_text(facts.total_swap);
  system.used_memory = memory_text(facts.used_memory);
  system.used_swap = memory_text(facts.used_swap);
  return system;
}

}  // namespace

asio::awaitable<Result<std::string, AgentError>> send_server_info(ServerInfoInputs inputs) {
  host::Host& host = inputs.host;
  broker::VekServer server;
  server.ip = utils::get_ip_address(host.sources().list_interfaces);
  server.hostname = host.sources().host_name();
  server.default_dns_name = host.dns_name;

  // An error returned here comes before any host figures are read.
  auto listed = unless_stopped(co_await cli::list_endpoints(inputs.tool, inputs.tool_version));
  if (!listed) co_return unexpected(std::move(listed.error()));
  std::optional<std::vector<vek::Endpoint>> endpoints;
  if (*listed) endpoints = std::move((*listed)->endpoints);
  // READY with the picked endpoint's ports and path, or MAINTENANCE when nothing is picked.
  if (const auto selected = broker::pick_server_endpoint(endpoints)) {
    server.server_state = "READY";
    server.port = selected->port;
    server.port_udp = selected->port_udp;
    server.web_url_path = selected->web_url_path;
  } else {
    server.server_state = "MAINTENANCE";
  }

  // Refreshed before the snapshot, so the figures are this tick's.
  host.collector.refresh();
  const host::SystemFacts facts = host::system_facts(host.collector.snapshot());
  auto os_version = co_await host::get_os_version();
  broker::VekHost vek_host;
  vek_host.cpu = cpu_record(facts);
  // GPUs are set only when the query succeeds, and are then filtered by the host's ignored
  // vendors.
  if (auto gpus = co_await host::get_gpus()) {
    vek_host.gpus = host::filter_gpus(std::move(*gpus), host.ignored_gpu_vendors);
  }
  vek_host.logged_in_users = co_await host::get_logged_in_users();
  vek_host.system = system_record(facts, std::move(os_version), host.kiv_info);

  server.vek_host = std::move(vek_host);
  server.id = std::move(inputs.server_id);
  server.version = inputs.tool_version.display();
  server.daridud_azudivi_duzav_version = std::string(kAgentVersion);
  server.tags = std::move(inputs.tags);
  if (endpoints) server.vek_endpoints = broker::to_vek_endpoint(std::move(*endpoints));
  // Logged before sessions are listed, so the log shows the server even on a tick whose session
  // listing fails.
  LOG_DEBUG(kLogTarget, "Sending broker message with server info: {}", json::debug_value(server));

  // The tool path is moved here because this is its last use.
  auto sessions = unless_stopped(co_await cli::list_sessions(std::move(inputs.tool)));
  if (!sessions) co_return unexpected(std::move(sessions.error()));
  std::optional<std::vector<broker::VekSession>> vek_sessions;
  // A stopped server leaves the sessions absent, which differs from a running server with an empty
  // list.
  if (*sessions) {
    vek_sessions.emplace();
    for (auto& session : (*sessions)->sessions) vek_sessions->push_back(broker::to_vek_session(std::move(session)));
  }
  co_return broker::serialize_agent_message(
      broker::make_sessions_update_request(std::move(server), std::move(vek_sessions)));
}

}  // namespace vekagent::agent
