/*
 * Plays the broker's side for an agent under test. Over HTTPS it registers clients in clients_,
 * exchanges their Basic credentials for bearer tokens kept in tokens_, and accepts the WebSocket
 * upgrade only for an issued token; serve_agent then reads each connection and hands text frames
 * to on_agent_text. Commands arrive through run. send_request numbers each request, records it in
 * pending_ and sends it to current_agent, and take_response moves the answer into answers_. Waits
 * sleep in wait_for on the changed_ timer and re-check their condition after each wake, and the
 * handlers call notify after every change those conditions read.
 */
#include "dev_broker.h"

#include <cctype>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "connector/token.h"
#include "summary.h"
#include "support/base64.h"
#include "support/json_reader.h"
#include "support/json_writer.h"
#include "support/text_file.h"
#include "support/unicode.h"
#include "support/uuid.h"

namespace vekagent::devbroker {
namespace {

namespace asio = boost::asio;
using loopback::HttpReply;
using loopback::HttpRequest;
// With this completion token an awaited operation returns its error in a tuple instead of
// throwing, so a timer wait that ends early or expires simply resumes wait_for.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// Enough of a secret to tell two apart, never the whole of it.
std::string shortened(std::string_view secret) {
  // Keeps the first 8 bytes: a 36-character id prints as its first 8 characters and an ellipsis,
  // while 8 bytes or fewer print whole.
  return secret.size() <= 8 ? std::string(secret) : fmt::format("{}…", secret.substr(0, 8));
}

HttpReply json_reply(unsigned status, std::string body) {
  return {status, std::move(body), {{"content-type", "application/json"}}};
}

HttpReply oauth_error(unsigned status, std::string_view error) {
  // The error text goes in unescaped; each caller passes a fixed word, giving for example
  // {"error":"invalid_client"}.
  return json_reply(status, fmt::format(R"({{"error":"{}"}})", error));
}

// The user name and password of a Basic authorization header.
std::optional<std::pair<std::string, std::string>> basic_credentials(const std::optional<std::string>& header) {
  constexpr std::string_view kBasic = "Basic ";
  if (!header || !header->starts_with(kBasic)) return std::nullopt;
  // The rest of the header is base64 of "id:secret"; a decoding failure or a missing colon yields
  // nothing.
  const auto decoded = base64_decode(std::string_view(*header).substr(kBasic.size()));
  if (!decoded) return std::nullopt;
  // Splits at the first colon, so the secret may hold colons but the id cannot: "a:b:c" gives id a
  // and secret b:c.
  const size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::pair(decoded->substr(0, colon), decoded->substr(colon + 1));
}

std::optional<std::string> bearer_token(const HttpRequest& request) {
  constexpr std::string_view kBearer = "Bearer ";
  const auto header = request.header("authorization");
  // The scheme is matched case-sensitively with exactly one space, so "bearer x" yields nothing.
  if (!header || !header->starts_with(kBearer)) return std::nullopt;
  return header->substr(kBearer.size());
}

// A session id as part of a file name.
std::string file_name_part(std::string_view text) {
  std::string name;
  // Keeps letters, digits, '-' and '.' and turns everything else into '_': "my desk/1" becomes
  // "my_desk_1".
  for (const char c : text) name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ? c : '_';
  return name;
}

std::string excerpt(std::string_view text) {
  // Longer texts keep their first 200 bytes and add the full size.
  return text.size() <= 200 ? std::string(text) : fmt::format("{}… ({} bytes)", text.substr(0, 200), text.size());
}

// Frame `index` of a garbage run: the kinds take turns, so that any count of at least their
// number holds each of them. None is a request the agent could answer.
loopback::WebSocket::Message garbage_frame(size_t index, size_t largest) {
  static const std::string_view kSmall[] = {
      "not JSON at all",
      R"({"createSessionRequest":{"requestId":"g","sessionId":)",                  // cut short
      R"({"createSessionRequest":{"requestId":7,"sessionId":"s"}})",                // a number for a text
      R"({"deleteSessionRequest":{"requestId":"g"},"deleteSessionRequest":{}})",   // a member twice
      R"({"getScreenshotRequest":{"requestId":"g","maxWidth":1e999}})",             // out of range
      R"({"updateSessionPermissionsRequest":{"requestId":"\ud800"}})",             // a lone surrogate
      R"({"createSessionRequest":"s1"})",                                           // a text for a record
      R"({"connectionResponse":{"connectionAccepted":true}})",                      // late: ignored
      R"({"somethingNew":{"requestId":"g"}})",                                      // nothing the agent knows
      R"([{"deleteSessionRequest":{"requestId":"g","sessionId":"s"}}])",            // a list for a record
      R"({"deleteSessionRequest":{"requestId":"g","sessionId":"s"}} trailing)",
      "",
      "null",
  };
  // 13 fixed texts plus three built kinds make 16 kinds. Index 13 is the deep frame, 14 the padded
  // one and 15 the binary one, and index 16 starts over, so any count of 16 or more sends every
  // kind.
  constexpr size_t kKinds = std::size(kSmall) + 3;
  const size_t kind = index % kKinds;
  if (kind < std::size(kSmall)) return {true, std::string(kSmall[kind])};
  if (kind == std::size(kSmall)) {  // an unknown member nested as deep as the size allows
    // The frame is an 8-byte prefix, depth pairs of brackets and a closing brace, 9 + 2 × depth
    // bytes, at most largest. For largest 65536, depth is 32763 and the frame is 65535 bytes. The
    // parser's floor of 16 keeps largest - 9 positive.
    const size_t depth = (largest - 9) / 2;
    return {true, R"({"deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}"};
  }
  if (kind == std::size(kSmall) + 1) {  // an unknown member of the largest size
    // The fixed parts take 14 bytes, so the frame is exactly largest bytes; with largest 16 it
    // holds two x's.
    return {true, R"({"padding":")" + std::string(largest - 14, 'x') + R"("})"};
  }
  std::string bytes(256, '\0');
  // A binary frame of 256 bytes counting down from 255 to 0.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(255 - i);
  return {false, std::move(bytes)};
}

}  // namespace

// The server's callbacks capture this: plain HTTPS requests go to answer, and upgraded sockets go
// to serve_agent. server_ is built from folder_.server, so folder_ must be initialised first.
DevBroker::DevBroker(asio::io_context& io, Console& console, BrokerFolder folder, uint16_t port)
    : console_(console),
      folder_(std::move(folder)),
      changed_(io),
      server_(
          io, folder_.server, port, [this](HttpRequest request) { return answer(std::move(request)); },
          [this](std::shared_ptr<loopback::WebSocket> socket, HttpRequest upgrade) {
            return serve_agent(std::move(socket), std::move(upgrade));
          }) {}

// ---- HTTPS: registration, token, upgrade ----------------------------------------------------

asio::awaitable<HttpReply> DevBroker::answer(HttpRequest request) {
  const std::string_view path = request.path();
  // Only these three method and path pairs are served; any other, such as a GET of /agent/token,
  // is logged and answered 404.
  if (request.method == "POST" && path == "/agent/register-client") co_return register_client(request);
  if (request.method == "POST" && path == "/agent/token") co_return issue_token(request);
  if (request.method == "GET" && path == "/agent/messages") co_return accept_upgrade(request);
  console_.event(fmt::format("{} {}: nothing is served there; answered 404", request.method, request.target));
  co_return HttpReply{404, ""};
}

HttpReply DevBroker::register_client(const HttpRequest& request) {
  auto registration = json::parse<connector::RegisterClientRequest>(request.body);
  if (!registration) {
    console_.event(fmt::format("registration refused (400): the body is not a registration: {}",
                               registration.error().display()));
    return oauth_error(400, "invalid_client_metadata");
  }
  // The id and the secret are fresh random UUIDs. The secret is kept so that issue_token can
  // compare it, and the server id is kept with it.
  const std::string client_id = random_uuid();
  const std::string secret = random_uuid();
  clients_[client_id] = Client{secret, registration->vek_server_id};
  console_.event({fmt::format("agent registering: server id {}, client name \"{}\", software statement of {} "
                              "characters",
                              registration->vek_server_id, registration->client_name,
                              registration->software_statement.size()),
                  fmt::format("issued client id {} and secret {}", shortened(client_id), shortened(secret))});
  connector::RegisterClientResponse response;
  // The issue time is the current Unix time in whole seconds, written as text.
  response.client_id_issued_at = fmt::format("{}", std::chrono::duration_cast<std::chrono::seconds>(
                                                       std::chrono::system_clock::now().time_since_epoch())
                                                       .count());
  response.client_name = registration->client_name;
  response.client_id = client_id;
  response.client_secret = secret;
  return json_reply(201, json::to_text(response));
}

HttpReply DevBroker::issue_token(const HttpRequest& request) {
  const std::string_view target = request.target;
  const size_t question = target.find('?');
  // The query must be exactly this one parameter: "?grant_type=client_credentials&x=1", or no
  // query at all, is refused with 400.
  if (question == std::string_view::npos || target.substr(question + 1) != "grant_type=client_credentials") {
    console_.event(fmt::format("token refused (400): {} does not ask for the client-credentials grant", target));
    return oauth_error(400, "unsupported_grant_type");
  }
  const auto credentials = basic_credentials(request.header("authorization"));
  if (!credentials) {
    console_.event("token refused (401): no Basic credentials");
    return oauth_error(401, "invalid_client");
  }
  const auto& [client_id, secret] = *credentials;
  const auto client = clients_.find(client_id);
  // An unknown id and a wrong secret get the same 401 reply, but the log tells them apart.
  if (client == clients_.end() || client->second.secret != secret) {
    console_.event(fmt::format("token refused (401) for client {}: {}; the agent should register again",
                               shortened(client_id), client == clients_.end() ? "unknown client" : "wrong secret"));
    return oauth_error(401, "unauthorized_client");
  }
  const std::string token = random_uuid();
  // The token maps back to its client so serve_agent can name the client of each connection; one
  // client may hold any number of tokens.
  tokens_[token] = client_id;
  console_.event(fmt::format("token {} issued to client {}", shortened(token), shortened(client_id)));
  // Reports a Bearer token with a lifetime of 3600 seconds.
  return json_reply(200, json::to_text(connector::RetrieveTokenResponse{token, "Bearer", 3600, std::nullopt}));
}

HttpReply DevBroker::accept_upgrade(const HttpRequest& request) {
  const auto token = bearer_token(request);
  // The token is checked before the upgrade header, so a request with neither is answered 401, not
  // 400.
  if (!token || !tokens_.contains(*token)) {
    console_.event(token ? fmt::format("WebSocket refused (401): token {} was never issued", shortened(*token))
                         : std::string("WebSocket refused (401): no bearer token"));
    return {401, ""};
  }
  if (!request.header("upgrade")) {
    console_.event("GET /agent/messages without an upgrade: answered 400");
    return {400, ""};
  }
  return {101, ""};
}

// ---- The agent's WebSocket ---------------------------------------------------------------

asio::awaitable<void> DevBroker::serve_agent(std::shared_ptr<loopback::WebSocket> socket, HttpRequest upgrade) {
  // Agents are numbered from 1 in order of connection. The token is looked up with at(), which
  // relies on accept_upgrade having accepted this same request; a token that was never issued
  // would throw.
  auto agent = std::make_shared<Agent>(Agent{++agents_seen_, tokens_.at(*bearer_token(upgrade)), socket});
  agents_.push_back(agent);
  console_.event(fmt::format("agent #{} connected its WebSocket (client {}); waiting for its connection request",
                             agent->number, shortened(agent->client_id)));
  // The flag is checked before each read, so once leave_agent sets it this loop takes no further
  // frame.
  while (!agent->silenced) {
    std::optional<loopback::WebSocket::Message> message = co_await socket->read();
    if (!message) break;
    if (!message->text) {
      console_.event(fmt::format("agent #{} sent a binary frame of {} bytes; ignored", agent->number,
                                 message->payload.size()));
      continue;
    }
    // Each text frame is handled to the end, sends included, before the next read, so the agent's
    // messages are handled in the order they came.
    auto handling = on_agent_text(agent, std::move(message->payload));
    co_await std::move(handling);
  }
  // A silenced agent was already removed and announced by leave_agent, so it is skipped here.
  if (agent->silenced) co_return;
  std::erase(agents_, agent);
  console_.event(fmt::format("agent #{} disconnected", agent->number));
  // Lets waits such as wait-connected re-check, because the set of agents has changed.
  notify();
}

asio::awaitable<void> DevBroker::on_agent_text(std::shared_ptr<Agent> agent, std::string text) {
  auto message = json::parse<broker::AgentMessage>(text);
  if (!message) {
    console_.event({fmt::format("agent #{} sent something that is not an agent message: {}", agent->number,
                                message.error().display()),
                    excerpt(text)});
    co_return;
  }
  // A message equal to the empty one is logged but falls through; every branch below then does
  // nothing.
  if (*message == broker::AgentMessage{}) {
    console_.event({fmt::format("agent #{} sent a message that holds nothing this broker knows", agent->number),
                    excerpt(text)});
  }
  // One message may carry several members; each one present is handled in turn, in this fixed
  // order.
  if (const auto& request = message->connection_request) {
    // A missing protocol version prints as -1.
    console_.event(fmt::format("agent #{}: connection request (protocol versions {} to {}, request id {})",
                               agent->number, request->min_protocol_version_supported.value_or(-1),
                               request->max_protocol_version_supported.value_or(-1),
                               request->request_id.value_or("none")));
    broker::BrokerMessage accepted;
    accepted.connection_response = broker::ConnectionResponse{true, std::nullopt, 0, request->request_id};
    // The agent counts as having shaken hands, and so can become current_agent, only once the
    // acceptance has been sent; a failed send leaves it unused.
    if (co_await send(*agent, accepted)) {
      agent->shook_hands = true;
      console_.event(fmt::format("agent #{}: connection accepted (protocol version 0)", agent->number));
      notify();
    }
  }
  if (const auto& report = message->sessions_update_request) {
    std::vector<std::string> lines = summarise_report(*report);
    // The agent's number is put in front of summarise_report's first line, which requires at least
    // one line.
    lines.front() = fmt::format("agent #{} {}", agent->number, lines.front());
    console_.event(lines);
    // reports_ counts every report so that wait-report can compare against it.
    ++reports_;
    notify();
    broker::BrokerMessage acknowledged;
    acknowledged.sessions_update_response =
        broker::SessionsUpdateResponse{report->request_id, broker::ResponseResult{std::nullopt, true}};
    co_await send(*agent, acknowledged);
  }
  if (const auto& response = message->create_session_response) {
    std::vector<std::string> details;
    if (response->vek_session) details.push_back("session " + summarise_session(*response->vek_session));
    take_response(*agent, response->request_id, response->result, std::move(details));
  }
  if (const auto& response = message->delete_session_response) {
    take_response(*agent, response->request_id, response->result, {});
  }
  if (const auto& response = message->update_session_permissions_response) {
    take_response(*agent, response->request_id, response->result, {});
  }
  if (const auto& response = message->get_screenshot_response) {
    std::vector<std::string> details;
    // The pending entry is looked up here because take_response erases it. The screenshot is saved
    // only when the response holds an image and the request is known.
    const auto pending = response->request_id ? pending_.find(*response->request_id) : pending_.end();
    if (response->vek_session_screenshot && pending != pending_.end()) {
      details.push_back(save_screenshot(pending->second, pending->first, *response->vek_session_screenshot));
    }
    take_response(*agent, response->request_id, response->result, std::move(details));
  }
}

asio::awaitable<bool> DevBroker::send(const Agent& agent, const broker::BrokerMessage& message) {
  const std::string text = json::to_text(message);
  const bool sent = co_await agent.socket->send(true, text);
  // A failed send is logged and its result passed on; the callers decide what it means.
  if (!sent) console_.event(fmt::format("agent #{}: the message could not be sent", agent.number));
  co_return sent;
}

void DevBroker::take_response(const Agent& agent, const std::optional<std::string>& request_id,
                              const std::optional<broker::ResponseResult>& result, std::vector<std::string> details) {
  // A missing or unknown request id is logged but not recorded, so an expect-response for it keeps
  // waiting until its limit runs out.
  const auto pending = request_id ? pending_.find(*request_id) : pending_.end();
  if (pending == pending_.end()) {
    console_.event(fmt::format("agent #{} answered a request this broker did not send ({}): {}", agent.number,
                               request_id.value_or("no request id"), summarise_result(result)));
    return;
  }
  // The time since send_request recorded the request, printed to a tenth of a second.
  const auto waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - pending->second.sent);
  // The summary line goes first, so details such as the saved screenshot follow indented under it.
  details.insert(details.begin(),
                 fmt::format("agent #{} answered {} {} of session {} after {:.1f} s: {}", agent.number,
                             pending->second.kind, pending->first, pending->second.session_id, waited.count(),
                             summarise_result(result)));
  console_.event(details);
  // An absent result is stored too, so expect-response sees the request answered and then judges
  // it.
  answers_[pending->first] = result;
  pending_.erase(pending);
  notify();
}

std::string DevBroker::save_screenshot(const Pending& request, const std::string& request_id,
                                       const broker::VekSessionScreenshot& screenshot) {
  const auto image = base64_decode(screenshot.image_data.value_or(""));
  if (!image) return "the image data is not base64; nothing saved";
  // The lowercased format becomes the file's extension, or "img" when the response gives none.
  const std::string format = to_lower(screenshot.image_format.value_or("img"));
  // Files are named session-request.format, for example "my_desk-request-3.png". The session and
  // the format pass through file_name_part; the request id is the broker's own.
  const auto path =
      folder_.screenshots / fmt::format("{}-{}.{}", file_name_part(request.session_id), request_id, file_name_part(format));
  // replace_file writes over an earlier file of the same name.
  if (auto saved = replace_file(path, *image); !saved) {
    return fmt::format("the image could not be saved to {}: {}", path.string(), saved.error().display());
  }
  return fmt::format("{} image of {} bytes saved to {}", format, image->size(), path.string());
}

// ---- Commands ------------------------------------------------------------------------------

std::shared_ptr<DevBroker::Agent> DevBroker::current_agent() const {
  // Searches newest first, since connections are appended: the latest agent that has shaken hands
  // wins, and one still waiting for its handshake is passed over.
  for (auto agent = agents_.rbegin(); agent != agents_.rend(); ++agent) {
    if ((*agent)->shook_hands) return *agent;
  }
  return nullptr;
}

asio::awaitable<bool> DevBroker::send_request(std::string kind, std::string session_id,
                                              std::function<broker::BrokerMessage(std::string)> build,
                                              std::string summary) {
  const auto agent = current_agent();
  if (!agent) {
    console_.event("no agent is connected; nothing was sent");
    co_return false;
  }
  // Ids count up across every kind of request: request-1, request-2 and so on.
  const std::string request_id = fmt::format("request-{}", ++requests_sent_);
  const broker::BrokerMessage message = build(request_id);
  // The request becomes the one expect-response checks even if the send below fails.
  latest_request_ = request_id;
  // Recorded before the send is awaited, because the answer can be read while this coroutine is
  // suspended in the send; if the send fails, the entry stays pending.
  pending_[request_id] = Pending{std::move(kind), std::move(session_id), std::chrono::steady_clock::now()};
  console_.event(fmt::format("sent {} to agent #{}: {}", request_id, agent->number, summary));
  co_return co_await send(*agent, message);
}

asio::awaitable<bool> DevBroker::create(SendCreate command) {
  broker::CreateSessionRequest request = std::move(command.request);
  if (command.permissions_file) {
    auto content = read_file(*command.permissions_file);
    if (!content) {
      console_.event(fmt::format("cannot read {}: {}", command.permissions_file->string(), content.error().display()));
      co_return false;
    }
    // The file's bytes go into the request base64-encoded. A file that cannot be read stops the
    // command before anything is numbered or sent.
    request.permissions_file = base64_encode(*content);
  }
  std::string summary = fmt::format("create session {} for {} ({})", request.session_id.value_or(""),
                                    request.user.value_or(""), request.type.value_or(""));
  if (request.name) summary += fmt::format(", name \"{}\"", *request.name);
  if (command.permissions_file) summary += ", permissions from " + command.permissions_file->string();
  std::string session_id = request.session_id.value_or("");
  // The request is moved into the builder, which copies it into the message and sets the id chosen
  // by send_request; session_id is taken out first for that reason.
  std::function<broker::BrokerMessage(std::string)> build = [request = std::move(request)](std::string request_id) {
    broker::BrokerMessage message;
    message.create_session_request = request;
    message.create_session_request->request_id = std::move(request_id);
    return message;
  };
  co_return co_await send_request("create", std::move(session_id), std::move(build), std::move(summary));
}

asio::awaitable<bool> DevBroker::permissions(SendPermissions command) {
  auto content = read_file(command.permissions_file);
  if (!content) {
    console_.event(fmt::format("cannot read {}: {}", command.permissions_file.string(), content.error().display()));
    co_return false;
  }
  std::string summary = fmt::format("replace the permissions of session {} with {} ({} bytes)", command.session_id,
                                    command.permissions_file.string(), content->size());
  std::string session_id = command.session_id;
  // The content is encoded once, here, and the builder copies the encoded text into the message.
  std::function<broker::BrokerMessage(std::string)> build = [session_id, encoded = base64_encode(*content)](
                                                                 std::string request_id) {
    broker::BrokerMessage message;
    message.update_session_permissions_request =
        broker::UpdateSessionPermissionsRequest{encoded, std::move(request_id), session_id};
    return message;
  };
  co_return co_await send_request("permissions", std::move(session_id), std::move(build), std::move(summary));
}

asio::awaitable<bool> DevBroker::send_garbage(SendGarbage command) {
  const auto agent = current_agent();
  if (!agent) {
    console_.event("no agent is connected; nothing was sent");
    co_return false;
  }
  console_.event(fmt::format("sending {} frames that hold no request to agent #{}", command.count, agent->number));
  size_t bytes = 0;
  // Frames go straight to the socket, not through send_request. They get no request id, leave
  // pending_ and latest_request_ as they were, and the run stops at the first failed send.
  for (int i = 0; i < command.count; ++i) {
    // Indices start at 0, so the kinds are sent in garbage_frame's order.
    loopback::WebSocket::Message frame = garbage_frame(static_cast<size_t>(i), command.largest);
    bytes += frame.payload.size();
    if (!co_await agent->socket->send(frame.text, std::move(frame.payload))) {
      console_.event(fmt::format("agent #{}: frame {} of the garbage could not be sent", agent->number, i + 1));
      co_return false;
    }
  }
  console_.event(fmt::format("sent {} frames ({} bytes) that hold no request to agent #{}", command.count, bytes,
                             agent->number));
  co_return true;
}

asio::awaitable<bool> DevBroker::expect_response(ExpectResponse expectation) {
  if (latest_request_.empty()) {
    console_.event("expect-response: no request has been sent");
    co_return false;
  }
  // The id is copied now, so a request sent during the wait does not change what is checked.
  const std::string request_id = latest_request_;
  // The lambda holds request_id by reference; the variable lives in this coroutine's frame for the
  // whole wait.
  const std::function<bool()> answered = [&] { return answers_.contains(request_id); };
  if (!co_await wait_for(answered, expectation.limit)) {
    console_.event(fmt::format("expect-response: {} was not answered within {} s", request_id,
                               expectation.limit.count()));
    co_return false;
  }
  const auto& result = answers_.at(request_id);
  // success must be true, not merely present; with no result at all, neither outcome matches.
  const bool succeeded = result && result->success == true;
  // A failure matches any error type unless one was asked for. Then the response must carry an
  // error of an equal type, so "expect-response failure X" fails against an error of type Y or
  // against no error.
  const bool failed_as_expected =
      result && result->success == false &&
      (!expectation.error_type || (result->error && result->error->error_type == expectation.error_type));
  if (expectation.success ? succeeded : failed_as_expected) co_return true;
  console_.event(fmt::format("expect-response: {} was answered with {}; expected {}{}", request_id,
                             summarise_result(result), expectation.success ? "success" : "failure",
                             expectation.error_type ? " " + *expectation.error_type : ""));
  co_return false;
}

asio::awaitable<bool> DevBroker::wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  // The deadline is fixed once, so wake-ups never extend the limit; a condition that is already
  // true returns at once without waiting.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    // Each wait is set to end at the deadline. Whatever ends it, the loop re-checks the condition
    // and gives up only once the deadline has passed.
    changed_.expires_at(deadline);
    co_await changed_.async_wait(kAsTuple);
  }
  co_return true;
}

asio::awaitable<bool> DevBroker::leave_agent(bool silently) {
  const auto agent = current_agent();
  if (!agent) {
    console_.event(fmt::format("{}: no agent is connected", silently ? "silence" : "disconnect"));
    co_return false;
  }
  if (!silently) {
    console_.event(fmt::format("closing the connection of agent #{}", agent->number));
    co_await agent->socket->close();
    co_return true;
  }
  // The connection is held open, but no longer the agent's: requests wait for its next one.
  agent->silenced = true;
  // Removing the agent from agents_ keeps current_agent from choosing it; silenced_ keeps a
  // reference to its socket.
  std::erase(agents_, agent);
  silenced_.push_back(agent->socket);
  agent->socket->go_silent();
  console_.event(fmt::format("silenced agent #{}: its connection stays open, but nothing more is read from it or "
                             "written to it",
                             agent->number));
  // Lets waits re-check, since current_agent has changed.
  notify();
  co_return true;
}

// Carries out a parsed command and reports whether it worked; Quit and Nothing fall through to
// true with nothing done here.
asio::awaitable<bool> DevBroker::run(Command command) {
  if (auto* create_command = std::get_if<SendCreate>(&command)) co_return co_await create(std::move(*create_command));
  if (auto* close = std::get_if<SendClose>(&command)) {
    std::string session_id = close->request.session_id.value_or("");
    std::string summary = "close session " + session_id;
    // The close request is copied into the builder, which sets a fresh request id on the message.
    std::function<broker::BrokerMessage(std::string)> build = [request = close->request](std::string request_id) {
      broker::BrokerMessage message;
      message.delete_session_request = request;
      message.delete_session_request->request_id = std::move(request_id);
      return message;
    };
    co_return co_await send_request("close", std::move(session_id), std::move(build), std::move(summary));
  }
  if (auto* screenshot = std::get_if<SendScreenshot>(&command)) {
    const broker::GetScreenshotRequest& request = screenshot->request;
    std::string session_id = request.session_id.value_or("");
    // A missing size prints as 0, though the parser fills both, with 1280 and 800 by default.
    std::string summary = fmt::format("screenshot of session {}, at most {} x {}, {}", session_id,
                                      request.max_width.value_or(0), request.max_height.value_or(0),
                                      request.format.value_or(""));
    std::function<broker::BrokerMessage(std::string)> build = [request](std::string request_id) {
      broker::BrokerMessage message;
      message.get_screenshot_request = request;
      message.get_screenshot_request->request_id = std::move(request_id);
      return message;
    };
    co_return co_await send_request("screenshot", std::move(session_id), std::move(build), std::move(summary));
  }
  if (auto* replace = std::get_if<SendPermissions>(&command)) co_return co_await permissions(std::move(*replace));
  if (auto* garbage = std::get_if<SendGarbage>(&command)) co_return co_await send_garbage(*garbage);
  if (auto* wait = std::get_if<WaitConnected>(&command)) {
    const std::function<bool()> connected = [this] { return current_agent() != nullptr; };
    if (co_await wait_for(connected, wait->limit)) {
      // Nothing suspends between the successful wait and this line, so current_agent is not null
      // here.
      console_.event(fmt::format("wait-connected: agent #{} is connected", current_agent()->number));
      co_return true;
    }
    console_.event(fmt::format("wait-connected: no agent connected within {} s", wait->limit.count()));
    co_return false;
  }
  if (auto* wait = std::get_if<WaitReport>(&command)) {
    // Only a report counted after this point satisfies the wait; one that came earlier does not.
    const int seen = reports_;
    const std::function<bool()> reported = [&] { return reports_ > seen; };
    if (co_await wait_for(reported, wait->limit)) co_return true;
    console_.event(fmt::format("wait-report: no report within {} s", wait->limit.count()));
    co_return false;
  }
  if (auto* expectation = std::get_if<ExpectResponse>(&command)) co_return co_await expect_response(*expectation);
  if (std::holds_alternative<Disconnect>(command)) co_return co_await leave_agent(false);
  if (std::holds_alternative<Silence>(command)) co_return co_await leave_agent(true);
  if (std::holds_alternative<Help>(command)) console_.plain(help_text());
  co_return true;
}

}  // namespace vekagent::devbroker
