#pragma once

// HTTPS and WebSocket serving on a loopback address for the brokers that run beside the agent: the
// test broker and the development broker. Connections are accepted over TLS and their
// HTTP requests read one after the other, each handed to the owner's request handler; an
// upgrade request that the handler answers with status 101 becomes a WebSocket, served by
// the owner's WebSocket handler until it returns.
//
// Everything runs on the io_context given at construction; use the WebSockets from that
// context's thread only. The server's port and connection count may be read from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "certificates.h"
#include "http.h"

namespace boost::asio {
class io_context;
}

namespace vekagent::loopback {

// One accepted WebSocket. One read and one write may be in flight at a time; writes
// (send, ping, close) wait for each other.
class WebSocket {
 public:
  struct Message {
    bool text = true;
    std::string payload;
    friend bool operator==(const Message&, const Message&) = default;
  };

  class Stream;
  explicit WebSocket(std::unique_ptr<Stream> stream);
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // The next message; none once the connection has ended (closed by either side, or failed).
  boost::asio::awaitable<std::optional<Message>> read();
  // False when the connection could not carry it.
  boost::asio::awaitable<bool> send(bool text, std::string payload);
  // Control frames with a payload of at most 125 bytes.
  boost::asio::awaitable<void> ping(std::string payload);
  boost::asio::awaitable<void> pong(std::string payload);
  // Starts the closing handshake; the peer's answer ends the pending read.
  boost::asio::awaitable<void> close();
  // Stops reading and writing without closing, as a peer behind a dropped route would: the
  // pending read ends (as if the connection had ended) and nothing more is read, so the other
  // side's pings go unanswered, while the connection stays open as long as this object.
  void go_silent();

 private:
  std::unique_ptr<Stream> stream_;
};

class LoopbackServer {
 public:
  using RequestHandler = std::function<boost::asio::awaitable<HttpReply>(HttpRequest)>;
  // Serves one WebSocket, whose upgrade request comes along, until it returns.
  using WebSocketHandler = std::function<boost::asio::awaitable<void>(std::shared_ptr<WebSocket>, HttpRequest)>;

  // Listens on `address` (127.0.0.1 or ::1) at `port` (0 picks a free one) with the given
  // certificate. Fails with asio's system_error when the address or port cannot be had.
  LoopbackServer(boost::asio::io_context& io, const PemIdentity& identity, uint16_t port,
                 RequestHandler on_request, WebSocketHandler on_websocket, std::string_view address = "127.0.0.1");
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const;
  // TCP connections accepted so far.
  int connections() const;

 private:
  class Listener;
  std::shared_ptr<Listener> listener_;
};

}  // namespace vekagent::loopback
