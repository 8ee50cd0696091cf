/*
 * Declares every record that the agent and the broker exchange: each is a struct of optional
 * members, paired with a constexpr json_shape that maps each wire name to a pointer-to-member.
 * Each json_shape overload takes a std::type_identity tag, so the record type alone selects it,
 * and argument-dependent lookup finds it in this namespace. Records nest: a BrokerMessage or
 * AgentMessage envelope holds one request or response, which in turn holds results, servers,
 * sessions or screenshots. messages.cpp reads the incoming envelope, builds the outgoing one,
 * copies request identifiers into responses and fills ResponseResult from an outcome.
 */
#pragma once

// The records of the broker's WebSocket protocol. Every member is optional: absent members
// are left out when writing, and absent or null members are absent when reading. Members
// are declared in wire order, which is also the order of a record's array form.
//
// This header holds data only (no out-of-line code), so the display-server records can be
// converted into these without linking the broker module.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "support/json_record.h"

namespace vekagent::broker {

using Text = std::optional<std::string>;
using Integer = std::optional<int64_t>;
using Flag = std::optional<bool>;

// ---- Handshake, outcome and report answer ---------------------------------------------

struct ConnectionRequest {
  // make_connection_request writes highest_version here and lowest_version below.
  Integer max_protocol_version_supported;
  Integer min_protocol_version_supported;
  // A fresh random identifier for each connection request, filled in by make_connection_request.
  Text request_id;
  // Defaulted equality compares member by member, so an absent member differs from one that holds
  // an empty string or zero.
  friend bool operator==(const ConnectionRequest&, const ConnectionRequest&) = default;
};
// A new record needs its own overload in this namespace, or lookup will not find it. List the
// members in declaration order, since that order is also the record's array form.
constexpr auto json_shape(std::type_identity<ConnectionRequest>) {
  using R = ConnectionRequest;
  return json::shape<R>("ConnectionRequest",
                        json::member("maxProtocolVersionSupported", &R::max_protocol_version_supported),
                        json::member("minProtocolVersionSupported", &R::min_protocol_version_supported),
                        json::member("requestId", &R::request_id));
}

struct ConnectionResponse {
  // A Flag rather than a bool, so an omitted connectionAccepted reads as absent, not as false.
  Flag connection_accepted;
  Text connection_reject_reason;
  // An int64 as read. Nothing in this record checks it against the range that the
  // ConnectionRequest offered.
  Integer protocol_version;
  Text request_id;
  friend bool operator==(const ConnectionResponse&, const ConnectionResponse&) = default;
};
constexpr auto json_shape(std::type_identity<ConnectionResponse>) {
  using R = ConnectionResponse;
  return json::shape<R>("ConnectionResponse", json::member("connectionAccepted", &R::connection_accepted),
                        json::member("connectionRejectReason", &R::connection_reject_reason),
                        json::member("protocolVersion", &R::protocol_version),
                        json::member("requestId", &R::request_id));
}

struct ResponseResultError {
  // error_response_result fills this only for a VekCliError that carries a tool code. Otherwise it
  // stays absent and is not written.
  Integer vek_cli_code;
  // Set to the failed error's display text for every error type.
  Text description;
  Text error_type;  // "VEK_VERSION_NOT_SUPPORTED", "VEK_NOT_RUNNING", "VEK_CLI_ERROR" or "OTHER"
  friend bool operator==(const ResponseResultError&, const ResponseResultError&) = default;
};
constexpr auto json_shape(std::type_identity<ResponseResultError>) {
  using R = ResponseResultError;
  return json::shape<R>("ResponseResultError", json::member("vekCliCode", &R::vek_cli_code),
                        json::member("description", &R::description), json::member("errorType", &R::error_type));
}

struct ResponseResult {
  // error_response_result sets success to false with this present. For a successful outcome,
  // result_of leaves it absent and sets success to true.
  std::optional<ResponseResultError> error;
  Flag success;
  friend bool operator==(const ResponseResult&, const ResponseResult&) = default;
};
constexpr auto json_shape(std::type_identity<ResponseResult>) {
  using R = ResponseResult;
  return json::shape<R>("ResponseResult", json::member("error", &R::error), json::member("success", &R::success));
}

struct SessionsUpdateResponse {
  Text request_id;
  // Read inside BrokerMessage as sessionsUpdateResponse. It reuses the ResponseResult record that
  // the agent writes in its own responses.
  std::optional<ResponseResult> result;
  friend bool operator==(const SessionsUpdateResponse&, const SessionsUpdateResponse&) = default;
};
constexpr auto json_shape(std::type_identity<SessionsUpdateResponse>) {
  using R = SessionsUpdateResponse;
  return json::shape<R>("SessionsUpdateResponse", json::member("requestId", &R::request_id),
                        json::member("result", &R::result));
}

// ---- Broker requests ------------------------------------------------------------------

struct Tag {
  // Both halves are optional, so a tag may arrive with either one missing. TagRule nests this
  // record, and VekServer::tags holds a list of them.
  Text name;
  Text value;
  friend bool operator==(const Tag&, const Tag&) = default;
};
constexpr auto json_shape(std::type_identity<Tag>) {
  return json::shape<Tag>("Tag", json::member("name", &Tag::name), json::member("value", &Tag::value));
}

struct TagRule {
  // Carried as text. Nothing in these records evaluates the expression.
  Text expression;
  std::optional<Tag> tag;
  friend bool operator==(const TagRule&, const TagRule&) = default;
};
constexpr auto json_shape(std::type_identity<TagRule>) {
  return json::shape<TagRule>("TagRule", json::member("expression", &TagRule::expression),
                              json::member("tag", &TagRule::tag));
}

struct CreateSessionRequest {
  Text autorun_file;
  // A JSON array of strings. An absent array differs from an empty one, both in comparison and
  // when written.
  std::optional<std::vector<std::string>> autorun_file_arguments;
  Flag vek_gl_enabled;
  Text vek_server_id;
  Text init_file;
  Text init_script_path;
  // Read as an int64, with no range applied in this record.
  Integer max_concurrent_client;
  Text name;
  // Carried as the broker sends it; nothing in this record decodes it.
  Text permissions_file;  // base64
  // make_create_session_response moves this identifier into its response. No other member of the
  // request is copied back.
  Text request_id;
  // Not copied into CreateSessionResponse by the builder: the reported session there comes from
  // the display server's result.
  Text session_id;
  Text storage_root;
  // Nested records, each read through TagRule's own shape.
  std::optional<std::vector<TagRule>> tag_rules;
  Text type;
  Text user;
  friend bool operator==(const CreateSessionRequest&, const CreateSessionRequest&) = default;
};
// vekGlEnabled and vekServerId sit between autorunFileArguments and initFile because the list
// follows declaration order, which is also the array form.
constexpr auto json_shape(std::type_identity<CreateSessionRequest>) {
  using R = CreateSessionRequest;
  return json::shape<R>(
      "CreateSessionRequest", json::member("autorunFile", &R::autorun_file),
      json::member("autorunFileArguments", &R::autorun_file_arguments),
      json::member("vekGlEnabled", &R::vek_gl_enabled), json::member("vekServerId", &R::vek_server_id),
      json::member("initFile", &R::init_file), json::member("initScriptPath", &R::init_script_path),
      json::member("maxConcurrentClient", &R::max_concurrent_client), json::member("name", &R::name),
      json::member("permissionsFile", &R::permissions_file), json::member("requestId", &R::request_id),
      json::member("sessionId", &R::session_id), json::member("storageRoot", &R::storage_root),
      json::member("tagRules", &R::tag_rules), json::member("type", &R::type), json::member("user", &R::user));
}

struct DeleteSessionRequest {
  // session_response in messages.cpp moves both identifiers into a DeleteSessionResponse, and
  // absent ones stay absent.
  Text request_id;
  Text session_id;
  friend bool operator==(const DeleteSessionRequest&, const DeleteSessionRequest&) = default;
};
constexpr auto json_shape(std::type_identity<DeleteSessionRequest>) {
  using R = DeleteSessionRequest;
  return json::shape<R>("DeleteSessionRequest", json::member("requestId", &R::request_id),
                        json::member("sessionId", &R::session_id));
}

struct GetScreenshotRequest {
  // make_get_screenshot_response reads only request_id and session_id from this record. format,
  // max_height and max_width are not consulted there.
  Text format;
  Integer max_height;
  Integer max_width;
  Text request_id;
  // On success, this is copied into the screenshot's session_id.
  Text session_id;
  friend bool operator==(const GetScreenshotRequest&, const GetScreenshotRequest&) = default;
};
constexpr auto json_shape(std::type_identity<GetScreenshotRequest>) {
  using R = GetScreenshotRequest;
  return json::shape<R>("GetScreenshotRequest", json::member("format", &R::format),
                        json::member("maxHeight", &R::max_height), json::member("maxWidth", &R::max_width),
                        json::member("requestId", &R::request_id), json::member("sessionId", &R::session_id));
}

struct UpdateSessionPermissionsRequest {
  Text permissions_file;  // base64
  // Copied back, together with session_id, into an UpdateSessionPermissionsResponse, which is the
  // DeleteSessionResponse record under another name.
  Text request_id;
  Text session_id;
  friend bool operator==(const UpdateSessionPermissionsRequest&, const UpdateSessionPermissionsRequest&) = default;
};
constexpr auto json_shape(std::type_identity<UpdateSessionPermissionsRequest>) {
  using R = UpdateSessionPermissionsRequest;
  return json::shape<R>("UpdateSessionPermissionsRequest", json::member("permissionsFile", &R::permissions_file),
                        json::member("requestId", &R::request_id), json::member("sessionId", &R::session_id));
}

// ---- Server and session reports ---------------------------------------------------------
// The broker-reserved records are the broker's; the agent never fills them.

struct VekServerBrokerReservedProperties {
  Text agent_id;
  Text broker_id;
  Integer console_session_count;
  Text vek_server_id;
  // An int64 here, unlike VekSession's creation_time, which is carried as decimal text.
  Integer last_updated_time;
  Integer session_count;
  Integer virtual_session_count;
  friend bool operator==(const VekServerBrokerReservedProperties&, const VekServerBrokerReservedProperties&) = default;
};
// In this header, only VekSystem sets a debug name with with_debug_name; the records here list
// their members without one.
constexpr auto json_shape(std::type_identity<VekServerBrokerReservedProperties>) {
  using R = VekServerBrokerReservedProperties;
  return json::shape<R>("VekServerBrokerReservedProperties", json::member("agentId", &R::agent_id),
                        json::member("brokerId", &R::broker_id),
                        json::member("consoleSessionCount", &R::console_session_count),
                        json::member("vekServerId", &R::vek_server_id),
                        json::member("lastUpdatedTime", &R::last_updated_time),
                        json::member("sessionCount", &R::session_count),
                        json::member("virtualSessionCount", &R::virtual_session_count));
}

struct VekEndpoint {
  Text ip_address;
  // An int64 on the wire. No 16-bit port range is applied here.
  Integer port;
  Text protocol;
  // Each endpoint has its own webUrlPath, separate from VekServer's member of the same name.
  Text web_url_path;
  friend bool operator==(const VekEndpoint&, const VekEndpoint&) = default;
};
constexpr auto json_shape(std::type_identity<VekEndpoint>) {
  using R = VekEndpoint;
  return json::shape<R>("VekEndpoint", json::member("ipAddress", &R::ip_address), json::member("port", &R::port),
                        json::member("protocol", &R::protocol), json::member("webUrlPath", &R::web_url_path));
}

// Processor facts, every value as text; the load averages keep their snake-case names.
struct VekCpu {
  Text architecture;
  Text load_fifteen;
  Text load_five;
  Text load_one;
  Text model_name;
  // Text like the other processor facts, not an Integer, so the count arrives as a JSON string.
  Text number_of_cpus;
  Text physical_core_count;
  Text vendor;
  friend bool operator==(const VekCpu&, const VekCpu&) = default;
};
// The load members keep the wire names load_fifteen, load_five and load_one, while the rest are
// camel case; a rename here changes the wire format.
constexpr auto json_shape(std::type_identity<VekCpu>) {
  using R = VekCpu;
  return json::shape<R>("VekCpu", json::member("architecture", &R::architecture),
                        json::member("load_fifteen", &R::load_fifteen), json::member("load_five", &R::load_five),
                        json::member("load_one", &R::load_one), json::member("modelName", &R::model_name),
                        json::member("numberOfCpus", &R::number_of_cpus),
                        json::member("physicalCoreCount", &R::physical_core_count),
                        json::member("vendor", &R::vendor));
}

struct VekGpu {
  // Text, like VekCpu's loads. VekHost holds these as an array that may be absent or empty.
  Text load;
  Text model_name;
  Text vendor;
  friend bool operator==(const VekGpu&, const VekGpu&) = default;
};
constexpr auto json_shape(std::type_identity<VekGpu>) {
  return json::shape<VekGpu>("VekGpu", json::member("load", &VekGpu::load),
                             json::member("modelName", &VekGpu::model_name), json::member("vendor", &VekGpu::vendor));
}

// Operating-system, memory and cloud-instance facts, every value as text.
struct VekSystem {
  Text kiv_region;
  // These three members use kd4ImageId, kd4InstanceId and kd4InstanceType on the wire. Their debug
  // names are set separately in the shape below.
  Text kd4_image_id;
  Text kd4_instance_id;
  Text kd4_instance_type;
  // Text, not a Flag, so its wire value is a JSON string rather than a boolean.
  Text is_vm;
  Text kernel_version;
  Text os_build_number;
  Text os_family;
  Text os_name;
  Text os_version;
  // The memory and swap figures are text, not Integer, so reading them applies no number parsing.
  Text total_memory;
  Text total_swap;
  Text used_memory;
  Text used_swap;
  friend bool operator==(const VekSystem&, const VekSystem&) = default;
};
constexpr auto json_shape(std::type_identity<VekSystem>) {
  using R = VekSystem;
  // with_debug_name gives these three members debug names with an underscore between kd and 4.
  // Their wire names stay as listed first.
  return json::shape<R>("VekSystem", json::member("kivRegion", &R::kiv_region),
                        json::member("kd4ImageId", &R::kd4_image_id).with_debug_name("kd_4_image_id"),
                        json::member("kd4InstanceId", &R::kd4_instance_id).with_debug_name("kd_4_instance_id"),
                        json::member("kd4InstanceType", &R::kd4_instance_type).with_debug_name("kd_4_instance_type"),
                        json::member("isVm", &R::is_vm), json::member("kernelVersion", &R::kernel_version),
                        json::member("osBuildNumber", &R::os_build_number), json::member("osFamily", &R::os_family),
                        json::member("osName", &R::os_name), json::member("osVersion", &R::os_version),
                        json::member("totalMemory", &R::total_memory), json::member("totalSwap", &R::total_swap),
                        json::member("usedMemory", &R::used_memory), json::member("usedSwap", &R::used_swap));
}

struct VekHost {
  std::optional<VekCpu> cpu;
  std::optional<std::vector<VekGpu>> gpus;
  // A plain array of strings, not records.
  std::optional<std::vector<std::string>> logged_in_users;
  std::optional<VekSystem> system;
  friend bool operator==(const VekHost&, const VekHost&) = default;
};
constexpr auto json_shape(std::type_identity<VekHost>) {
  using R = VekHost;
  // Each nested record is written through its own shape, and absent ones are left out.
  return json::shape<R>("VekHost", json::member("cpu", &R::cpu), json::member("gpus", &R::gpus),
                        json::member("loggedInUsers", &R::logged_in_users), json::member("system", &R::system));
}

struct VekServer {
  std::optional<VekServerBrokerReservedProperties> broker_reserved_properties;
  // An array of VekEndpoint records, each with its own address, port, protocol and path.
  std::optional<std::vector<VekEndpoint>> vek_endpoints;
  std::optional<VekHost> vek_host;
  Text default_dns_name;
  Text hostname;
  Text id;
  Text ip;
  Integer port;
  // A separate member from port; both are int64.
  Integer port_udp;
  Text server_state;  // "READY" or "MAINTENANCE"
  // Written as daridudAzudiviDuzavVersion.
  Text daridud_azudivi_duzav_version;
  // Reuses Tag, the same record that TagRule nests.
  std::optional<std::vector<Tag>> tags;
  Text version;
  Text web_url_path;
  friend bool operator==(const VekServer&, const VekServer&) = default;
};
// make_sessions_update_request moves the caller's VekServer into the request whole, so every
// member set here goes out as set.
constexpr auto json_shape(std::type_identity<VekServer>) {
  using R = VekServer;
  return json::shape<R>(
      "VekServer", json::member("brokerReservedProperties", &R::broker_reserved_properties),
      json::member("vekEndpoints", &R::vek_endpoints), json::member("vekHost", &R::vek_host),
      json::member("defaultDnsName", &R::default_dns_name), json::member("hostname", &R::hostname),
      json::member("id", &R::id), json::member("ip", &R::ip), json::member("port", &R::port),
      json::member("portUdp", &R::port_udp), json::member("serverState", &R::server_state),
      json::member("daridudAzudiviDuzavVersion", &R::daridud_azudivi_duzav_version),
      json::member("tags", &R::tags), json::member("version", &R::version),
      json::member("webUrlPath", &R::web_url_path));
}

struct SessionBrokerReservedProperties {
  Text agent_id;
  Text broker_id;
  Text vek_server_id;
  // deletedTime and lastUpdatedTime are int64, while VekSession's own times are text.
  Integer deleted_time;
  Integer last_updated_time;
  Text state_reason;
  friend bool operator==(const SessionBrokerReservedProperties&, const SessionBrokerReservedProperties&) = default;
};
constexpr auto json_shape(std::type_identity<SessionBrokerReservedProperties>) {
  using R = SessionBrokerReservedProperties;
  return json::shape<R>("SessionBrokerReservedProperties", json::member("agentId", &R::agent_id),
                        json::member("brokerId", &R::broker_id), json::member("vekServerId", &R::vek_server_id),
                        json::member("deletedTime", &R::deleted_time),
                        json::member("lastUpdatedTime", &R::last_updated_time),
                        json::member("stateReason", &R::state_reason));
}

struct VekSession {
  std::optional<SessionBrokerReservedProperties> broker_reserved_properties;
  Text creation_time;  // milliseconds since 1970 as decimal text
  Text id;
  // Text, like creation_time, not an Integer.
  Text last_disconnection_time;
  Text name;
  // numOfConnections is the only member of VekSession carried as an Integer.
  Integer num_of_connections;
  Text owner;
  Text state;
  Text storage_root;
  Text substate;
  Text type;
  friend bool operator==(const VekSession&, const VekSession&) = default;
};
// to_vek_session, from session_conversion.h, fills this record from a display-server session for a
// CreateSessionResponse.
constexpr auto json_shape(std::type_identity<VekSession>) {
  using R = VekSession;
  return json::shape<R>(
      "VekSession", json::member("brokerReservedProperties", &R::broker_reserved_properties),
      json::member("creationTime", &R::creation_time), json::member("id", &R::id),
      json::member("lastDisconnectionTime", &R::last_disconnection_time), json::member("name", &R::name),
      json::member("numOfConnections", &R::num_of_connections), json::member("owner", &R::owner),
      json::member("state", &R::state), json::member("storageRoot", &R::storage_root),
      json::member("substate", &R::substate), json::member("type", &R::type));
}

struct SessionsUpdateRequest {
  std::optional<VekServer> vek_server;
  // Absent is written as no vekSessions key, which differs from an empty array [].
  std::optional<std::vector<VekSession>> vek_sessions;
  // requestId comes after the reports here because the shape follows declaration order.
  Text request_id;
  friend bool operator==(const SessionsUpdateRequest&, const SessionsUpdateRequest&) = default;
};
constexpr auto json_shape(std::type_identity<SessionsUpdateRequest>) {
  using R = SessionsUpdateRequest;
  return json::shape<R>("SessionsUpdateRequest", json::member("vekServer", &R::vek_server),
                        json::member("vekSessions", &R::vek_sessions), json::member("requestId", &R::request_id));
}

// ---- Responses --------------------------------------------------------------------------

struct CreateSessionResponse {
  // make_create_session_response sets this from its server_id argument whether the outcome
  // succeeded or failed.
  Text vek_server_id;
  // Present only when the outcome succeeded.
  std::optional<VekSession> vek_session;
  Text request_id;
  // Always set by the builder: either success true alone, or success false with the typed error.
  std::optional<ResponseResult> result;
  friend bool operator==(const CreateSessionResponse&, const CreateSessionResponse&) = default;
};
constexpr auto json_shape(std::type_identity<CreateSessionResponse>) {
  using R = CreateSessionResponse;
  return json::shape<R>("CreateSessionResponse", json::member("vekServerId", &R::vek_server_id),
                        json::member("vekSession", &R::vek_session), json::member("requestId", &R::request_id),
                        json::member("result", &R::result));
}

// Answers both a delete-session and a permissions request.
struct DeleteSessionResponse {
  Text request_id;
  std::optional<ResponseResult> result;
  // session_id follows result in both declaration order and wire order.
  Text session_id;
  friend bool operator==(const DeleteSessionResponse&, const DeleteSessionResponse&) = default;
};
constexpr auto json_shape(std::type_identity<DeleteSessionResponse>) {
  using R = DeleteSessionResponse;
  return json::shape<R>("DeleteSessionResponse", json::member("requestId", &R::request_id),
                        json::member("result", &R::result), json::member("sessionId", &R::session_id));
}
using UpdateSessionPermissionsResponse = DeleteSessionResponse;

struct ScreenshotBrokerReservedProperties {
  // The only member of this record, an int64.
  Integer session_creation_time;
  friend bool operator==(const ScreenshotBrokerReservedProperties&, const ScreenshotBrokerReservedProperties&) = default;
};
constexpr auto json_shape(std::type_identity<ScreenshotBrokerReservedProperties>) {
  using R = ScreenshotBrokerReservedProperties;
  return json::shape<R>("ScreenshotBrokerReservedProperties",
                        json::member("sessionCreationTime", &R::session_creation_time));
}

struct VekSessionScreenshot {
  // make_get_screenshot_response leaves this and creation_time absent, so neither key is written.
  std::optional<ScreenshotBrokerReservedProperties> broker_reserved_properties;
  Text creation_time;
  Text image_data;  // base64
  // The builder lower-cases the tool's format, so PNG goes out as png.
  Text image_format;
  // Taken from the request, not from the tool's result.
  Text session_id;
  friend bool operator==(const VekSessionScreenshot&, const VekSessionScreenshot&) = default;
};
constexpr auto json_shape(std::type_identity<VekSessionScreenshot>) {
  using R = VekSessionScreenshot;
  return json::shape<R>("VekSessionScreenshot",
                        json::member("brokerReservedProperties", &R::broker_reserved_properties),
                        json::member("creationTime", &R::creation_time), json::member("imageData", &R::image_data),
                        json::member("imageFormat", &R::image_format), json::member("sessionId", &R::session_id));
}

struct GetScreenshotResponse {
  // Present only on success, while result is always set.
  std::optional<VekSessionScreenshot> vek_session_screenshot;
  Text request_id;
  std::optional<ResponseResult> result;
  friend bool operator==(const GetScreenshotResponse&, const GetScreenshotResponse&) = default;
};
constexpr auto json_shape(std::type_identity<GetScreenshotResponse>) {
  using R = GetScreenshotResponse;
  return json::shape<R>("GetScreenshotResponse", json::member("vekSessionScreenshot", &R::vek_session_screenshot),
                        json::member("requestId", &R::request_id), json::member("result", &R::result));
}

// ---- Envelopes --------------------------------------------------------------------------

// What the broker sends; the present member names the kind of message.
struct BrokerMessage {
  // An empty object {} parses with every member absent, so a reader has to handle a message of no
  // known kind.
  std::optional<ConnectionResponse> connection_response;
  std::optional<CreateSessionRequest> create_session_request;
  std::optional<DeleteSessionRequest> delete_session_request;
  std::optional<GetScreenshotRequest> get_screenshot_request;
  std::optional<SessionsUpdateResponse> sessions_update_response;
  std::optional<UpdateSessionPermissionsRequest> update_session_permissions_request;
  friend bool operator==(const BrokerMessage&, const BrokerMessage&) = default;
};
constexpr auto json_shape(std::type_identity<BrokerMessage>) {
  using R = BrokerMessage;
  return json::shape<R>("BrokerMessage", json::member("connectionResponse", &R::connection_response),
                        json::member("createSessionRequest", &R::create_session_request),
                        json::member("deleteSessionRequest", &R::delete_session_request),
                        json::member("getScreenshotRequest", &R::get_screenshot_request),
                        json::member("sessionsUpdateResponse", &R::sessions_update_response),
                        json::member("updateSessionPermissionsRequest", &R::update_session_permissions_request));
}

// What the agent sends; the builders fill exactly one member.
struct AgentMessage {
  // make_connection_request(1, 3) serializes as
  // {"connectionRequest":{"maxProtocolVersionSupported":3,"minProtocolVersionSupported":1,"requestId":"…"}},
  // since only the filled member is written.
  std::optional<ConnectionRequest> connection_request;
  std::optional<CreateSessionResponse> create_session_response;
  std::optional<DeleteSessionResponse> delete_session_response;
  std::optional<GetScreenshotResponse> get_screenshot_response;
  std::optional<SessionsUpdateRequest> sessions_update_request;
  // Holds a DeleteSessionResponse through the alias, but its wire key stays
  // updateSessionPermissionsResponse, so the two answers differ on the wire only by key.
  std::optional<UpdateSessionPermissionsResponse> update_session_permissions_response;
  friend bool operator==(const AgentMessage&, const AgentMessage&) = default;
};
constexpr auto json_shape(std::type_identity<AgentMessage>) {
  using R = AgentMessage;
  // Keys in the written object follow the order of this list.
  return json::shape<R>("AgentMessage", json::member("connectionRequest", &R::connection_request),
                        json::member("createSessionResponse", &R::create_session_response),
                        json::member("deleteSessionResponse", &R::delete_session_response),
                        json::member("getScreenshotResponse", &R::get_screenshot_response),
                        json::member("sessionsUpdateRequest", &R::sessions_update_request),
                        json::member("updateSessionPermissionsResponse", &R::update_session_permissions_response));
}

}  // namespace vekagent::broker
