#pragma once

// The development broker: it registers agents, issues their tokens, accepts their
// WebSocket, answers the handshake and every server report, and sends the requests that
// its commands ask for, showing a person each step on its console. Everything runs on one
// io_context thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "broker/records.h"
#include "broker_folder.h"
#include "commands.h"
#include "console.h"
#include "loopback_broker/server.h"

namespace vekagent::devbroker {

class DevBroker {
 public:
  // Listens at once; fails with asio's system_error when the port cannot be had.
  DevBroker(boost::asio::io_context& io, Console& console, BrokerFolder folder, uint16_t port);

  uint16_t port() const { return server_.port(); }

  // Carries out one command; false when it could not be done or a wait or expectation
  // failed (the console says why).
  boost::asio::awaitable<bool> run(Command command);

 private:
  struct Client {
    std::string secret;
    std::string server_id;
  };
  struct Agent {
    int number;
    std::string client_id;
    std::shared_ptr<loopback::WebSocket> socket;
    bool shook_hands = false;
    bool silenced = false;
  };
  struct Pending {
    std::string kind;  // "create", "close", "screenshot", "permissions"
    std::string session_id;
    std::chrono::steady_clock::time_point sent;
  };

  boost::asio::awaitable<loopback::HttpReply> answer(loopback::HttpRequest request);
  loopback::HttpReply register_client(const loopback::HttpRequest& request);
  loopback::HttpReply issue_token(const loopback::HttpRequest& request);
  loopback::HttpReply accept_upgrade(const loopback::HttpRequest& request);

  boost::asio::awaitable<void> serve_agent(std::shared_ptr<loopback::WebSocket> socket,
                                           loopback::HttpRequest upgrade);
  boost::asio::awaitable<void> on_agent_text(std::shared_ptr<Agent> agent, std::string text);
  boost::asio::awaitable<bool> send(const Agent& agent, const broker::BrokerMessage& message);
  void take_response(const Agent& agent, const std::optional<std::string>& request_id,
                     const std::optional<broker::ResponseResult>& result, std::vector<std::string> details);
  std::string save_screenshot(const Pending& request, const std::string& request_id,
                              const broker::VekSessionScreenshot& screenshot);

  // The agent that requests go to: the latest one that completed its handshake.
  std::shared_ptr<Agent> current_agent() const;
  boost::asio::awaitable<bool> send_request(std::string kind, std::string session_id,
                                            std::function<broker::BrokerMessage(std::string request_id)> build,
                                            std::string summary);
  boost::asio::awaitable<bool> create(SendCreate command);
  boost::asio::awaitable<bool> permissions(SendPermissions command);
  boost::asio::awaitable<bool> send_garbage(SendGarbage command);
  boost::asio::awaitable<bool> expect_response(ExpectResponse expectation);
  // Closes the current agent's connection, or silences it: nothing more is read from it or
  // written to it, and it stays open for as long as the broker runs.
  boost::asio::awaitable<bool> leave_agent(bool silently);
  boost::asio::awaitable<bool> wait_for(const std::function<bool()>& done, std::chrono::seconds limit);
  void notify() { changed_.cancel(); }

  Console& console_;
  BrokerFolder folder_;
  boost::asio::steady_timer changed_;  // cancelled whenever something a wait may look at changes
  loopback::LoopbackServer server_;

  std::map<std::string, Client> clients_;       // by client id
  std::map<std::string, std::string> tokens_;   // client id by token
  std::vector<std::shared_ptr<Agent>> agents_;  // connected, oldest first
  std::vector<std::shared_ptr<loopback::WebSocket>> silenced_;  // held open, unread, until the broker ends
  int agents_seen_ = 0;
  int reports_ = 0;
  int requests_sent_ = 0;
  std::string latest_request_;
  std::map<std::string, Pending> pending_;  // by request id
  std::map<std::string, std::optional<broker::ResponseResult>> answers_;
};

}  // namespace vekagent::devbroker
