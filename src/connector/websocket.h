#pragma once

// The broker's WebSocket: opened over TLS with the access token as a bearer credential and
// handed over as a write half and a read half.
//
// Both halves share one connection and are moved, never copied: the read half has one
// owner, who keeps at most one read in flight. The write half takes any number of sends at
// once and writes them one after another. Use them from the executor the connection was
// opened on (the agent's single thread). The connection closes when both halves are gone.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "connector/broker_address.h"
#include "connector/connector_error.h"
#include "connector/tls.h"

namespace vekagent::connector {

class WebSocketConnection;

struct ReceivedMessage {
  enum class Kind {
    Text,
    Binary,
    Ping,
    Pong,
    Close,  // the broker closed the connection; nothing follows
  };
  Kind kind;
  std::string data;  // the payload; the reason of a close
};

// A default-made half holds no connection; it only stands in until a real one is assigned.
class BrokerWriteHalf {
 public:
  BrokerWriteHalf() = default;
  explicit BrokerWriteHalf(std::shared_ptr<WebSocketConnection> connection) : connection_(std::move(connection)) {}
  BrokerWriteHalf(BrokerWriteHalf&&) noexcept = default;
  BrokerWriteHalf& operator=(BrokerWriteHalf&&) noexcept = default;

  // Sends one text message; done once it has been written to the connection. Sends that
  // overlap are written whole, one at a time, in the order they were made.
  boost::asio::awaitable<Result<void, ConnectorError>> send_text(std::string text);

 private:
  std::shared_ptr<WebSocketConnection> connection_;
};

class BrokerReadHalf {
 public:
  BrokerReadHalf() = default;
  explicit BrokerReadHalf(std::shared_ptr<WebSocketConnection> connection) : connection_(std::move(connection)) {}
  BrokerReadHalf(BrokerReadHalf&&) noexcept = default;
  BrokerReadHalf& operator=(BrokerReadHalf&&) noexcept = default;

  // The next text, binary or close message. Pings are answered by the client; ping and pong
  // frames reach only the listener below.
  boost::asio::awaitable<Result<ReceivedMessage, ConnectorError>> next();

  // Hands every ping and pong frame to `listener` as it arrives, while a read is
  // outstanding; the read goes on. Called on the connection's executor.
  void on_control_frame(std::function<void(ReceivedMessage)> listener);

 private:
  std::shared_ptr<WebSocketConnection> connection_;
};

struct BrokerHalves {
  BrokerWriteHalf write;
  BrokerReadHalf read;
};

// How the agent tells a broker that has gone away without closing (a dropped route, a host
// that lost power) from one that has nothing to say.
struct KeepAlive {
  // Nothing received for half of this sends a ping; nothing at all, a pong included, for all
  // of it ends the connection: the pending read fails.
  std::chrono::milliseconds silence_limit{60000};
  // A frame not written within this ends the connection: the send fails.
  std::chrono::milliseconds write_limit{30000};
};

// The WebSocket at wss://{host}:{port}/agent/messages, over TLS that trusts `trust`.
// Resolution runs on `blocking`; the connection lives on the caller's executor.
boost::asio::awaitable<Result<BrokerHalves, ConnectorError>> open_broker_websocket(
    BrokerAddress broker, TrustStore trust, std::string access_token, boost::asio::any_io_executor blocking,
    KeepAlive keep_alive = {});

// The value "Bearer <token>" when every byte of it may stand in an HTTP header (a tab, or
// 0x20 to 0xFF but DEL).
std::optional<std::string> bearer_header_value(std::string_view access_token);

}  // namespace vekagent::connector
