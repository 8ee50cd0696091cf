#pragma once

// A session broker on 127.0.0.1 (or ::1) for tests: HTTPS and WSS on one ephemeral port, serving on
// a thread of its own. Replies are scripted per path and every request is recorded; an
// accepted WebSocket is handed to the test as a WebSocketPeer.
//
// The blocking calls below wait for the broker's thread (never for the agent), so call them
// from the test's thread or any thread other than the broker's.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loopback_broker/http.h"

namespace vekagent::testing {

class TestBroker {
 public:
  // The certificate the broker presents.
  enum class Identity {
    Loopback,    // issued by the test authority for 127.0.0.1, ::1 and localhost
    WrongName,   // issued by the test authority for broker.other.example
    SelfSigned,  // self-signed for broker.other.example
  };

  using Request = loopback::HttpRequest;

  struct Reply {
    unsigned status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers = {};
    bool stall = false;  // never answer; keep the connection open
    // Runs on the broker's thread before the answer goes out, so a test can change what
    // the agent finds next at a point the agent cannot race.
    std::function<void()> before_answer = {};
  };
  // On the WebSocket path, completes the upgrade.
  static Reply accept_upgrade() { return {101, {}, {}, false}; }
  static Reply stall() { return {0, {}, {}, true}; }

  // Listens on `address`, a loopback address; throws when it cannot.
  explicit TestBroker(Identity identity = Identity::Loopback, std::string_view address = "127.0.0.1");
  ~TestBroker();
  TestBroker(const TestBroker&) = delete;
  TestBroker& operator=(const TestBroker&) = delete;

  std::uint16_t port() const;

  // Queues the reply to the next request on `path` (the target without its query). A
  // request that finds no reply queued gets 404 with an empty body.
  void reply(std::string path, Reply reply);

  std::vector<Request> requests() const;
  // Requests on one path, in order.
  std::vector<Request> requests_to(std::string_view path) const;
  // TCP connections accepted so far.
  int connections() const;

  class WebSocketPeer;
  // The next WebSocket that the broker accepted, or null when none comes within the wait.
  std::shared_ptr<WebSocketPeer> next_websocket(std::chrono::milliseconds wait = std::chrono::seconds(5));

 private:
  class Server;
  std::unique_ptr<Server> server_;
};

// The broker's end of one accepted WebSocket.
class TestBroker::WebSocketPeer {
 public:
  struct Message {
    bool text = true;
    std::string payload;
    friend bool operator==(const Message&, const Message&) = default;
  };

  virtual ~WebSocketPeer() = default;
  virtual void send_text(std::string text) = 0;
  virtual void send_binary(std::string bytes) = 0;
  // Control frames; the payload holds at most 125 bytes.
  virtual void send_ping(std::string payload) = 0;
  virtual void send_pong(std::string payload) = 0;
  // Starts the closing handshake; the agent's answer completes it.
  virtual void close() = 0;
  // Stops answering without closing: nothing more is read or written, the agent's pings
  // included, and the connection stays open until the broker goes.
  virtual void go_silent() = 0;
  // The next message from the agent; none when the connection ended or nothing came within
  // the wait.
  virtual std::optional<Message> read(std::chrono::milliseconds wait = std::chrono::seconds(5)) = 0;
};

}  // namespace vekagent::testing
