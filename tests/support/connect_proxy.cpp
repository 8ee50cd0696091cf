/*
 * Implements the test proxy as a Server that owns an io_context run on its own thread, an acceptor
 * on a loopback port and a coroutine per client. Each client's request head is read up to the
 * blank line, and the CONNECT target is parsed and recorded under the mutex. Then a loopback
 * connection is opened to the target's port, and bytes are relayed both ways until each direction
 * ends. A request that is not CONNECT with a numeric port gets 405, and a refused upstream
 * connection gets 502.
 */
#include "connect_proxy.h"

#include <array>
#include <charconv>
#include <mutex>
#include <string_view>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace vekagent::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
// Makes each awaited operation return its error code in a tuple instead of throwing, so a failure
// just ends the coroutine.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// Copies one direction of a tunnel until it ends, then ends the other side's writing.
asio::awaitable<void> relay(tcp::socket& from, tcp::socket& to) {
  std::array<char, 16384> buffer;
  for (;;) {
    // An end of stream and an error alike stop the copy.
    const auto [read_error, size] = co_await from.async_read_some(asio::buffer(buffer), kAsTuple);
    if (read_error) break;
    const auto [write_error, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), size), kAsTuple);
    if (write_error) break;
  }
  boost::system::error_code ignored;
  // Half-closing passes the end of stream on to the peer while the opposite direction keeps
  // flowing; a failure here is ignored.
  to.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> answer(tcp::socket& client, std::string_view status_line) {
  // Content-Length 0 tells the client the reply has no body.
  const std::string reply = std::string(status_line) + "\r\nContent-Length: 0\r\n\r\n";
  co_await asio::async_write(client, asio::buffer(reply), kAsTuple);
}

}  // namespace

class ConnectProxy::Server {
 public:
  // Port 0 lets the system choose a free port, read back by port(); the accept coroutine is queued
  // before the thread starts running the context.
  Server() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    asio::co_spawn(io_, accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Server() {
    // Stopping the context abandons open tunnels and pending accepts; join waits for the thread to
    // leave run before any member is destroyed.
    io_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  asio::awaitable<void> accept() {
    for (;;) {
      auto [error, client] = co_await acceptor_.async_accept(kAsTuple);
      // An accept error ends the loop, and with it the acceptance of new clients.
      if (error) co_return;
      asio::co_spawn(io_, serve(std::move(client)), asio::detached);
    }
  }

  // "CONNECT host:port HTTP/1.1", headers, an empty line; then the tunnel.
  asio::awaitable<void> serve(tcp::socket client) {
    std::string head;
    const auto [error, head_size] =
        co_await asio::async_read_until(client, asio::dynamic_buffer(head), "\r\n\r\n", kAsTuple);
    if (error) co_return;
    const std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
    // For "CONNECT example.test:8883 HTTP/1.1" the target is "example.test:8883". With no space,
    // npos + 1 wraps to 0, and target_end then ends up npos, which the check below rejects.
    const size_t target_start = line.find(' ') + 1;
    const size_t target_end = line.find(' ', target_start);
    const std::string target(line.substr(target_start, target_end - target_start));
    // The port is what follows the last colon; with no colon, rfind's npos + 1 wraps to 0, so the
    // whole target must parse as the port.
    const std::string_view port_text = std::string_view(target).substr(target.rfind(':') + 1);
    std::uint16_t port = 0;
    const auto [port_end, port_error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // All checks come after parsing, which stays within bounds even on a malformed line; a port
    // above 65535 or any trailing text fails from_chars' checks.
    if (!line.starts_with("CONNECT ") || target_end == std::string_view::npos || port_error != std::errc() ||
        port_end != port_text.data() + port_text.size()) {
      co_await answer(client, "HTTP/1.1 405 Method Not Allowed");
      co_return;
    }
    {
      std::lock_guard lock(mutex_);
      // Recorded before connecting upstream, so a target appears even when that connection then
      // fails.
      targets_.push_back(target);
    }
    tcp::socket upstream(io_);
    const auto [connect_error] =
        co_await upstream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), kAsTuple);
    if (connect_error) {
      co_await answer(client, "HTTP/1.1 502 Bad Gateway");
      co_return;
    }
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    co_await asio::async_write(client, asio::buffer(established), kAsTuple);
    // Bytes the client sent on at once belong to the tunnel.
    if (head.size() > head_size) co_await asio::async_write(upstream, asio::buffer(head.substr(head_size)), kAsTuple);
    // Waits for both directions to finish; each relay half-closes its destination when its source
    // ends.
    co_await (relay(client, upstream) && relay(upstream, client));
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
};

ConnectProxy::ConnectProxy() : server_(std::make_unique<Server>()) {}
ConnectProxy::~ConnectProxy() = default;

std::uint16_t ConnectProxy::port() const { return server_->port(); }

std::vector<std::string> ConnectProxy::targets() const { return server_->targets(); }

}  // namespace vekagent::testing
