// Our JSON reader and writer against nlohmann::json on the same documents: a create-session
// request, a list-sessions output of 1,000 sessions, and a server report with 100 sessions.
// Goal: reading at least twice nlohmann's parse throughput, writing at least as fast as its dump.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "broker/messages.h"
#include "support/json_reader.h"
#include "vek/tool_records.h"

namespace {

using namespace vekagent;

std::string create_session_request_text() {
  return R"({"createSessionRequest":{"autorunFile":"C:\\ProgramData\\Tolv\\autorun\\start-app.cmd",)"
         R"("autorunFileArguments":["--profile","engineering","--window","maximized"],"vekGlEnabled":true,)"
         R"("vekServerId":"aG9zdC0xMC4wLjAuMS0zZjJiOGQ2YTRjOWU0ZjFhOGIyZDZlN2Y5YTBiMWMyZA==",)"
         R"("initFile":"C:\\ProgramData\\Tolv\\init\\session-init.ps1","maxConcurrentClient":4,)"
         R"("name":"Engineering workstation \u00e9t\u00e9","permissionsFile":")" +
         std::string(600, 'Q') +
         R"(==","requestId":"0f8e2d1c3b4a59687766554433221100","sessionId":"session-2f6a9c1e",)"
         R"("storageRoot":"D:\\Users\\alice\\storage","tagRules":[{"expression":"os == 'windows'",)"
         R"("tag":{"name":"vek:os-family","value":"windows"}},{"expression":"gpu != ''","tag":{"name":"gpu",)"
         R"("value":"yes"}}],"type":"VIRTUAL","user":"CORP\\alice"}})";
}

// Every entry is derived from its index i through positional arguments. For example, i = 100 gives
// id session-00000064 (hex), user3 (100 % 97), 1 connection (100 % 3), day 17 (1 + 100 % 28) and
// minute 40 (100 % 60).
std::string list_sessions_text(int count) {
  std::string text = "{\n  \"sessions\": [\n";
  for (int i = 0; i < count; ++i) {
    // Doubled braces are literal braces in fmt. Argument {5} puts a comma after every entry but
    // the last, so the array stays valid JSON.
    text += fmt::format(
        R"(    {{
      "id": "session-{0:08x}",
      "name": "Session number {0} of user{1}",
      "owner": "CORP\\user{1}",
      "x11-display": null,
      "x11-authority": null,
      "num-of-connections": {2},
      "creation-time": "2023-05-{3:02}T08:{4:02}:17.123456Z",
      "last-disconnection-time": "2023-05-{3:02}T17:{4:02}:59+02:00",
      "licensing-mode": "PER_USER",
      "licenses": [
        {{ "product": "vek-server", "status": "licensed", "check-timestamp": "2023-05-{3:02}T08:00:00Z" }}
      ],
      "display-layout": [ {{ "width": 1920, "height": 1080, "x": 0, "y": 0 }}, {{ "width": 1280, "height": 1024, "x": 1920, "y": 0 }} ],
      "storage-root": "D:\\Users\\user{1}\\storage",
      "session-type": "virtual",
      "status": "running"
    }}{5}
)",
        i, i % 97, i % 3, 1 + i % 28, i % 60, i + 1 < count ? "," : "");
  }
  // Closes the sessions array and the outer object opened before the loop.
  text += "  ]\n}\n";
  return text;
}

// Two endpoints, three tags (one with escaped quotes) and host details give the writer nested
// objects, optionals and strings that need escaping, alongside the per-session list.
broker::AgentMessage report_message(int sessions) {
  broker::VekServer server;
  server.vek_endpoints = std::vector<broker::VekEndpoint>{
      broker::VekEndpoint{.ip_address = "10.0.0.1", .port = 8443, .protocol = "HTTP", .web_url_path = "/"},
      broker::VekEndpoint{.ip_address = "10.0.0.1", .port = 8443, .protocol = "QUIC", .web_url_path = "/"}};
  server.vek_host = broker::VekHost{
      .cpu = broker::VekCpu{.architecture = "x86_64", .load_fifteen = "0.42", .load_five = "0.57", .load_one = "0.61",
                            .model_name = "Processor Model 9 @ 3.10GHz", .number_of_cpus = "16",
                            .physical_core_count = "8", .vendor = "GenuineVendor"},
      .gpus = std::vector<broker::VekGpu>{broker::VekGpu{.load = std::nullopt, .model_name = "Display Adapter 4000",
                                                         .vendor = "Adapter Maker"}},
      .logged_in_users = std::vector<std::string>{"alice", "bob", "carol"},
      .system = broker::VekSystem{.kiv_region = "eu-west-1", .kd4_image_id = "img-0123456789abcdef",
                                  .kd4_instance_id = "i-0123456789abcdef", .kd4_instance_type = "g4.xlarge",
                                  .is_vm = "true", .kernel_version = "10.0.20348", .os_build_number = "20348",
                                  .os_family = "windows", .os_name = "Windows Server 2022 Datacenter",
                                  .os_version = "10.0.20348", .total_memory = "16777216", .total_swap = "4194304",
                                  .used_memory = "8388608", .used_swap = "0"}};
  server.default_dns_name = "ip-10-0-0-1.internal";
  server.hostname = "vek-host-01";
  server.id = "aG9zdC0xMC4wLjAuMS0zZjJiOGQ2YTRjOWU0ZjFhOGIyZDZlN2Y5YTBiMWMyZA==";
  server.ip = "10.0.0.1";
  server.port = 8443;
  server.port_udp = 8443;
  server.server_state = "READY";
  server.daridud_azudivi_duzav_version = "0.0.0";
  server.tags = std::vector<broker::Tag>{broker::Tag{.name = "vek:os-family", .value = "windows"},
                                         broker::Tag{.name = "vek:max-virtual-sessions", .value = "0"},
                                         broker::Tag{.name = "team", .value = "engineering \"core\""}};
  server.version = "2023.0.15065";
  server.web_url_path = "/";

  std::vector<broker::VekSession> list;
  for (int i = 0; i < sessions; ++i) {
    // Timestamps are decimal strings stepping 1000 per session; with 100 sessions the last
    // creation time is 1683360099000. The long long literal keeps i * 1000 from overflowing in the
    // sum.
    list.push_back(broker::VekSession{.broker_reserved_properties = std::nullopt,
                                      .creation_time = std::to_string(1683360000000 + i * 1000),
                                      .id = fmt::format("session-{:08x}", i),
                                      .last_disconnection_time = std::to_string(1683390000000 + i * 1000),
                                      .name = fmt::format("Session number {} of user{}", i, i % 97),
                                      .num_of_connections = i % 3,
                                      .owner = fmt::format("CORP\\user{}", i % 97),
                                      .state = "READY",
                                      .storage_root = fmt::format("D:\\Users\\user{}\\storage", i % 97),
                                      .substate = std::nullopt,
                                      .type = "VIRTUAL"});
  }
  // Both the server and the list are moved in and are not touched again.
  return broker::make_sessions_update_request(std::move(server), std::move(list));
}

void read_create_session_request(benchmark::State& state) {
  const std::string text = create_session_request_text();
  // The same text is parsed every iteration; DoNotOptimize keeps the parsed result from being
  // discarded as unused.
  for (auto _ : state) benchmark::DoNotOptimize(broker::parse_broker_message(text));
  // Bytes per run are iterations times text size, which makes the rate directly comparable with
  // the nlohmann counterpart on the same text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void nlohmann_parse_create_session_request(benchmark::State& state) {
  const std::string text = create_session_request_text();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void read_session_list(benchmark::State& state) {
  const std::string text = list_sessions_text(1000);
  // Reads straight into typed session records, whereas nlohmann::json::parse builds a generic
  // tree, so this pair compares a typed reader with a generic one.
  for (auto _ : state) benchmark::DoNotOptimize(json::parse<vek::SessionList>(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void nlohmann_parse_session_list(benchmark::State& state) {
  const std::string text = list_sessions_text(1000);
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void write_sessions_update_request(benchmark::State& state) {
  const broker::AgentMessage message = report_message(100);
  // Holds the size of the last serialization; each iteration writes the same message, so every
  // size is equal and one value stands for all.
  size_t bytes = 0;
  for (auto _ : state) {
    // The message is built once outside the loop, so only serialization is timed.
    std::string text = broker::serialize_agent_message(message);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void nlohmann_dump_sessions_update_request(benchmark::State& state) {
  // The document comes from the agent's own serializer and is parsed once before timing, so only
  // dump() is measured, on the same content the writer produced.
  const nlohmann::json document = nlohmann::json::parse(broker::serialize_agent_message(report_message(100)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = document.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Registered in pairs so the output lists each of the agent's readers and writers right beside the
// nlohmann equivalent.
BENCHMARK(read_create_session_request);
BENCHMARK(nlohmann_parse_create_session_request);
BENCHMARK(read_session_list);
BENCHMARK(nlohmann_parse_session_list);
BENCHMARK(write_sessions_update_request);
BENCHMARK(nlohmann_dump_sessions_update_request);

}  // namespace

// BENCHMARK_MAIN supplies main, which reads the benchmark command-line flags and runs every
// registered benchmark.
BENCHMARK_MAIN();
