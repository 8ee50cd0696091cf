/*
 * Builds the broker's server record from the host's facts and a description of the display server.
 * to_vek_server consumes both by value: it moves identity fields out, uses the chosen endpoint to
 * set READY or MAINTENANCE, and fills the host part through helpers that turn processor, system
 * and GPU facts into text.
 */
#include "broker/server_report.h"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "base/agent_version.h"
#include "broker/server_endpoint.h"

namespace vekagent::broker {
namespace {

// The shortest text that reads back as the same number, without exponent: 0, 0.25, 2.5.
std::string load_text(double load) {
  char buffer[400];
  // A fixed format without a precision gives the shortest digits that read back as the same value,
  // in plain notation: 1e-05 becomes 0.00001.
  const auto written = std::to_chars(std::begin(buffer), std::end(buffer), load, std::chars_format::fixed);
  return std::string(buffer, written.ptr);
}

// The host counts memory in whole thousands of bytes, rounded down, and the broker takes those
// thousands times 1024.
uint64_t thousands(uint64_t bytes) { return bytes / 1000; }
// E.g. 8,589,934,592 bytes: thousands gives 8,589,934, and this writes 8796092416.
std::string broker_memory_text(uint64_t thousands) { return std::to_string(thousands * 1024); }

VekCpu cpu_record(const platform::SystemSnapshot& system) {
  return VekCpu{
      .architecture = "x86_64",
      .load_fifteen = load_text(system.load_fifteen),
      .load_five = load_text(system.load_five),
      .load_one = load_text(system.load_one),
      .model_name = system.processor_brand,
      .number_of_cpus = std::to_string(system.logical_processors),
      .physical_core_count =
          system.physical_cores ? std::optional<std::string>(std::to_string(*system.physical_cores)) : std::nullopt,
      .vendor = system.processor_vendor,
  };
}

VekSystem system_record(const host::HostFacts& facts) {
  const platform::SystemSnapshot& system = facts.system;
  VekSystem record;
  if (const auto& cloud = facts.session.kiv_info) {
    record.kiv_region = cloud->kiv_region;
    record.kd4_image_id = cloud->kd4_image_id;
    record.kd4_instance_id = cloud->kd4_instance_id;
    record.kd4_instance_type = cloud->kd4_instance_type;
  }
  record.os_build_number = system.build_number;
  record.os_family = "windows";
  // E.g. major version 10 with build 19045 gives "10 (19045)"; without a build number the
  // parentheses stay empty.
  record.os_name = fmt::format("{} ({})", system.major_version, system.build_number.value_or(""));
  record.os_version = facts.os_version;
  // Each figure is rounded down before the subtraction; contradicting figures give 0.
  const uint64_t total = thousands(system.total_memory_bytes);
  // E.g. total 8,589,934 and available 3,000,000 thousands give a used figure of 5,589,934
  // thousands, written as 5724092416.
  const uint64_t available = thousands(system.available_memory_bytes);
  record.total_memory = broker_memory_text(total);
  record.used_memory = broker_memory_text(total > available ? total - available : 0);
  record.total_swap = broker_memory_text(thousands(system.total_swap_bytes));
  record.used_swap = broker_memory_text(thousands(system.used_swap_bytes));
  return record;
}

std::optional<std::vector<VekGpu>> gpu_records(std::optional<std::vector<host::GpuData>> gpus) {
  if (!gpus) return std::nullopt;
  std::vector<VekGpu> records;
  records.reserve(gpus->size());
  for (auto& gpu : *gpus) {
    // load is never filled; names and vendors are moved out of the by-value list.
    records.push_back(VekGpu{.load = std::nullopt, .model_name = std::move(gpu.name), .vendor = std::move(gpu.vendor)});
  }
  return records;
}

}  // namespace

VekServer to_vek_server(host::HostFacts facts, ServerDescription description) {
  VekServer server;
  server.ip = std::move(facts.ip_address);
  server.hostname = std::move(facts.host_name);
  server.default_dns_name = facts.session.dns_name;
  // Must run before the endpoints are moved into vek_endpoints below; a missing list or one
  // without an "http" endpoint leaves the server in MAINTENANCE with no port or path.
  if (const auto selected = pick_server_endpoint(description.endpoints)) {
    server.server_state = "READY";
    server.port = selected->port;
    server.port_udp = selected->port_udp;
    server.web_url_path = selected->web_url_path;
  } else {
    server.server_state = "MAINTENANCE";
  }
  // Designated initializers run in order, and cpu_record and system_record read only members
  // (system, session, os_version) that were not moved out of facts above.
  server.vek_host = VekHost{.cpu = cpu_record(facts.system),
                            .gpus = gpu_records(std::move(facts.gpus)),
                            .logged_in_users = std::move(facts.logged_in_users),
                            .system = system_record(facts)};
  server.id = std::move(description.server_id);
  server.version = description.tool_version.display();
  server.daridud_azudivi_duzav_version = std::string(kAgentVersion);
  server.tags = std::move(description.tags);
  if (description.endpoints) server.vek_endpoints = to_vek_endpoint(std::move(*description.endpoints));
  return server;
}

}  // namespace vekagent::broker
