/*
 * Checks that serialize_agent_message and json::to_text write agent records as compact JSON, and
 * that json::debug_value gives a readable listing. Members are written in declaration order under
 * camelCase names, except that the three CPU load members keep underscores. Absent optional
 * members are left out, present empty lists are written, and nested records are written in place.
 * The full_system, full_cpu and full_server builders fill nearly every member, so one long
 * expected string covers a whole server report and its debug form.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broker/messages.h"
#include "support/json_writer.h"

namespace vekagent::broker {
namespace {

// Sets every VekSystem member. Numbers and flags are strings here, so they are written quoted.
VekSystem full_system() {
  return VekSystem{.kiv_region = "r",
                   .kd4_image_id = "img",
                   .kd4_instance_id = "i-1",
                   .kd4_instance_type = "t.large",
                   .is_vm = "true",
                   .kernel_version = "6.1",
                   .os_build_number = "20348",
                   .os_family = "windows",
                   .os_name = "Windows Server",
                   .os_version = "2022",
                   .total_memory = "16000000",
                   .total_swap = "0",
                   .used_memory = "8000000",
                   .used_swap = "0"};
}

// The model name holds double quotes, so the written form must escape them.
VekCpu full_cpu() {
  return VekCpu{.architecture = "x86_64",
                .load_fifteen = "0.15",
                .load_five = "0.5",
                .load_one = "1",
                .model_name = "Model \"X\"",
                .number_of_cpus = "8",
                .physical_core_count = "4",
                .vendor = "Vendor"};
}

// broker_reserved_properties is the one server member left unset, shown as None in the debug
// listing. The GPU has no load, so that key must be missing from the written text.
VekServer full_server() {
  VekServer server;
  server.vek_endpoints = std::vector<VekEndpoint>{
      VekEndpoint{.ip_address = "10.0.0.1", .port = 8443, .protocol = "HTTP", .web_url_path = "/"}};
  server.vek_host = VekHost{.cpu = full_cpu(),
                            .gpus = std::vector<VekGpu>{VekGpu{.load = std::nullopt, .model_name = "G", .vendor = "V"}},
                            .logged_in_users = std::vector<std::string>{"alice"},
                            .system = full_system()};
  server.default_dns_name = "host.example";
  server.hostname = "host";
  server.id = "aWQ=";
  server.ip = "10.0.0.1";
  server.port = 8443;
  server.port_udp = 8443;
  server.server_state = "READY";
  server.daridud_azudivi_duzav_version = "0.0.0";
  server.tags = std::vector<Tag>{Tag{.name = "vek:os-family", .value = "windows"}};
  server.version = "2021.0.11123";
  server.web_url_path = "/";
  return server;
}

// With every member absent, nothing is written between the braces.
TEST(SerializeAgentMessage, WritesAnEmptyMessageAsAnEmptyObject) { EXPECT_EQ(serialize_agent_message({}), "{}"); }

TEST(SerializeAgentMessage, WritesTheOpeningRequestCompactlyInDeclarationOrder) {
  AgentMessage message;
  // The zeros are present values, so they are written rather than dropped as defaults; the
  // expected text also has no spaces.
  message.connection_request = ConnectionRequest{
      .max_protocol_version_supported = 0, .min_protocol_version_supported = 0, .request_id = "id"};
  EXPECT_EQ(serialize_agent_message(message),
            R"({"connectionRequest":{"maxProtocolVersionSupported":0,"minProtocolVersionSupported":0,"requestId":"id"}})");
}

TEST(SerializeAgentMessage, WritesAFullServerReport) {
  AgentMessage message;
  // The session leaves five members absent, and none of their keys may appear in the output.
  message.sessions_update_request = SessionsUpdateRequest{
      .vek_server = full_server(),
      .vek_sessions = std::vector<VekSession>{VekSession{.broker_reserved_properties = std::nullopt,
                                                         .creation_time = "1500",
                                                         .id = "s1",
                                                         .last_disconnection_time = std::nullopt,
                                                         .name = "n",
                                                         .num_of_connections = 0,
                                                         .owner = "alice",
                                                         .state = "READY",
                                                         .storage_root = std::nullopt,
                                                         .substate = std::nullopt,
                                                         .type = "VIRTUAL"}},
      .request_id = "r"};
  // The CPU load members are the only keys here in snake_case. The model name's quotes appear
  // escaped, and ports and the connection count are bare numbers while the other values are
  // strings.
  EXPECT_EQ(serialize_agent_message(message),
            R"({"sessionsUpdateRequest":{"vekServer":{"vekEndpoints":[{"ipAddress":"10.0.0.1","port":8443,)"
            R"("protocol":"HTTP","webUrlPath":"/"}],"vekHost":{"cpu":{"architecture":"x86_64","load_fifteen":"0.15",)"
            R"("load_five":"0.5","load_one":"1","modelName":"Model \"X\"","numberOfCpus":"8","physicalCoreCount":"4",)"
            R"("vendor":"Vendor"},"gpus":[{"modelName":"G","vendor":"V"}],"loggedInUsers":["alice"],)"
            R"("system":{"kivRegion":"r","kd4ImageId":"img","kd4InstanceId":"i-1","kd4InstanceType":"t.large",)"
            R"("isVm":"true","kernelVersion":"6.1","osBuildNumber":"20348","osFamily":"windows",)"
            R"("osName":"Windows Server","osVersion":"2022","totalMemory":"16000000","totalSwap":"0",)"
            R"("usedMemory":"8000000","usedSwap":"0"}},"defaultDnsName":"host.example","hostname":"host",)"
            R"("id":"aWQ=","ip":"10.0.0.1","port":8443,"portUdp":8443,"serverState":"READY",)"
            R"("daridudAzudiviDuzavVersion":"0.0.0","tags":[{"name":"vek:os-family","value":"windows"}],)"
            R"("version":"2021.0.11123","webUrlPath":"/"},"vekSessions":[{"creationTime":"1500","id":"s1",)"
            R"("name":"n","numOfConnections":0,"owner":"alice","state":"READY","type":"VIRTUAL"}],"requestId":"r"}})");
}

TEST(SerializeAgentMessage, LeavesAbsentMembersOutAndKeepsEmptyLists) {
  VekServer server;
  server.port = 8443;
  server.hostname = "h";
  // port is assigned before hostname but written after it, so key order comes from the
  // declaration, not from assignment order.
  EXPECT_EQ(json::to_text(server), R"({"hostname":"h","port":8443})");

  AgentMessage message;
  message.sessions_update_request = SessionsUpdateRequest{
      .vek_server = VekServer{}, .vek_sessions = std::vector<VekSession>{}, .request_id = std::nullopt};
  // A present but empty list is written as [], and the absent requestId is left out.
  EXPECT_EQ(serialize_agent_message(message), R"({"sessionsUpdateRequest":{"vekServer":{},"vekSessions":[]}})");
  // Resetting the list makes it absent, so the vekSessions key disappears entirely.
  message.sessions_update_request->vek_sessions.reset();
  EXPECT_EQ(serialize_agent_message(message), R"({"sessionsUpdateRequest":{"vekServer":{}}})");
}

TEST(SerializeAgentMessage, WritesOutcomesAndTags) {
  // Only present members are written. In ResponseResultError the code comes before description,
  // following declaration order.
  EXPECT_EQ(json::to_text(ResponseResult{.error = std::nullopt, .success = true}), R"({"success":true})");
  EXPECT_EQ(json::to_text(ResponseResultError{.vek_cli_code = std::nullopt, .description = "d", .error_type = "OTHER"}),
            R"({"description":"d","errorType":"OTHER"})");
  EXPECT_EQ(json::to_text(ResponseResultError{.vek_cli_code = -5, .description = std::nullopt, .error_type = std::nullopt}),
            R"({"vekCliCode":-5})");
  EXPECT_EQ(json::to_text(Tag{}), "{}");
  EXPECT_EQ(json::to_text(Tag{.name = "n", .value = std::nullopt}), R"({"name":"n"})");
  EXPECT_EQ(json::to_text(Tag{.name = std::nullopt, .value = "v"}), R"({"value":"v"})");
  EXPECT_EQ(json::to_text(Tag{.name = "n", .value = "v"}), R"({"name":"n","value":"v"})");
}

TEST(SerializeAgentMessage, WritesBrokerReservedMembersInTheirOrderWhenPresent) {
  // Order follows the declaration, not the alphabet: vekServerId sits between consoleSessionCount
  // and lastUpdatedTime.
  EXPECT_EQ(json::to_text(VekServerBrokerReservedProperties{.agent_id = "a",
                                                            .broker_id = "b",
                                                            .console_session_count = 1,
                                                            .vek_server_id = "v",
                                                            .last_updated_time = 2,
                                                            .session_count = 3,
                                                            .virtual_session_count = 4}),
            R"({"agentId":"a","brokerId":"b","consoleSessionCount":1,"vekServerId":"v","lastUpdatedTime":2,)"
            R"("sessionCount":3,"virtualSessionCount":4})");
  EXPECT_EQ(json::to_text(SessionBrokerReservedProperties{.agent_id = "a",
                                                          .broker_id = "b",
                                                          .vek_server_id = "v",
                                                          .deleted_time = 1,
                                                          .last_updated_time = 2,
                                                          .state_reason = "r"}),
            R"({"agentId":"a","brokerId":"b","vekServerId":"v","deletedTime":1,"lastUpdatedTime":2,"stateReason":"r"})");
  // The nested broker-reserved record is written first, as an object in place.
  EXPECT_EQ(json::to_text(VekSessionScreenshot{
                .broker_reserved_properties = ScreenshotBrokerReservedProperties{.session_creation_time = 5},
                .creation_time = "c",
                .image_data = "i",
                .image_format = "f",
                .session_id = "s"}),
            R"({"brokerReservedProperties":{"sessionCreationTime":5},"creationTime":"c","imageData":"i",)"
            R"("imageFormat":"f","sessionId":"s"})");
}

TEST(VekServerDebugForm, ListsEveryMemberUnderItsSnakeCaseName) {
  // debug_value lists every member under its snake_case name, showing None when absent and
  // Some(...) around present values. An empty VekServer therefore shows all fourteen names.
  EXPECT_EQ(json::debug_value(VekServer{}),
            "VekServer { broker_reserved_properties: None, vek_endpoints: None, vek_host: None, "
            "default_dns_name: None, hostname: None, id: None, ip: None, port: None, port_udp: None, "
            "server_state: None, daridud_azudivi_duzav_version: None, tags: None, version: None, web_url_path: None }");

  EXPECT_EQ(
      json::debug_value(full_server()),
      "VekServer { broker_reserved_properties: None, vek_endpoints: Some([VekEndpoint { ip_address: Some(\"10.0.0.1\"), "
      "port: Some(8443), protocol: Some(\"HTTP\"), web_url_path: Some(\"/\") }]), vek_host: Some(VekHost { "
      "cpu: Some(VekCpu { architecture: Some(\"x86_64\"), load_fifteen: Some(\"0.15\"), load_five: Some(\"0.5\"), "
      "load_one: Some(\"1\"), model_name: Some(\"Model \\\"X\\\"\"), number_of_cpus: Some(\"8\"), "
      "physical_core_count: Some(\"4\"), vendor: Some(\"Vendor\") }), gpus: Some([VekGpu { load: None, "
      "model_name: Some(\"G\"), vendor: Some(\"V\") }]), logged_in_users: Some([\"alice\"]), system: Some(VekSystem { "
      "kiv_region: Some(\"r\"), kd_4_image_id: Some(\"img\"), kd_4_instance_id: Some(\"i-1\"), "
      "kd_4_instance_type: Some(\"t.large\"), is_vm: Some(\"true\"), kernel_version: Some(\"6.1\"), "
      "os_build_number: Some(\"20348\"), os_family: Some(\"windows\"), os_name: Some(\"Windows Server\"), "
      "os_version: Some(\"2022\"), total_memory: Some(\"16000000\"), total_swap: Some(\"0\"), "
      "used_memory: Some(\"8000000\"), used_swap: Some(\"0\") }) }), default_dns_name: Some(\"host.example\"), "
      "hostname: Some(\"host\"), id: Some(\"aWQ=\"), ip: Some(\"10.0.0.1\"), port: Some(8443), port_udp: Some(8443), "
      "server_state: Some(\"READY\"), daridud_azudivi_duzav_version: Some(\"0.0.0\"), tags: Some([Tag { "
      "name: Some(\"vek:os-family\"), value: Some(\"windows\") }]), version: Some(\"2021.0.11123\"), "
      "web_url_path: Some(\"/\") }");
}

}  // namespace
}  // namespace vekagent::broker
