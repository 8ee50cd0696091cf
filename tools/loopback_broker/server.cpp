/*
 * Serves HTTPS and WebSocket connections on Boost.Asio coroutines with Beast. LoopbackServer
 * builds a shared Listener that loads the PEM identity into a TLS context, binds the acceptor and
 * spawns an accept loop; each accepted socket gets its own serve coroutine, which does the TLS
 * handshake, reads requests in turn and gives a copy of each to the request handler. When a
 * WebSocket upgrade is answered with 101, the Beast stream moves into a WebSocket and the
 * WebSocket handler owns the connection from then on. WebSocket writes pass through a one-slot
 * channel, so send, ping, pong and close on one socket run one at a time.
 */
#include "server.h"

#include <atomic>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace vekagent::loopback {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using BeastStream = websocket::stream<asio::ssl::stream<tcp::socket>>;
// Every await yields its error code in a tuple instead of throwing, so failures are tested as
// values and a broken connection simply ends its coroutine.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

HttpRequest recorded(const http::request<http::string_body>& request) {
  // A copy the handler may keep after the Beast request is gone; headers keep their order and any
  // repeats.
  HttpRequest copy{std::string(request.method_string()), std::string(request.target()), {}, request.body()};
  for (const auto& field : request) copy.headers.emplace_back(field.name_string(), field.value());
  return copy;
}

}  // namespace

std::string_view HttpRequest::path() const {
  const std::string_view whole = target;
  // With no '?', find gives npos and substr keeps the whole target; "/a?b=1" gives "/a".
  return whole.substr(0, whole.find('?'));
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // iequals ignores ASCII case; the first match wins and later repeats are never seen.
    if (beast::iequals(key, name)) return value;
  }
  return std::nullopt;
}

class WebSocket::Stream {
 public:
  // The gate is a channel with room for one value on the stream's own executor.
  explicit Stream(std::unique_ptr<BeastStream> stream)
      : stream_(std::move(stream)), write_gate_(stream_->get_executor(), 1) {}

  BeastStream& operator*() { return *stream_; }
  BeastStream* operator->() { return stream_.get(); }

  // Beast allows one write at a time, and a close or ping is a write too. The gate is a
  // channel with room for one value: whoever put the value in holds it.
  class Held {
   public:
    explicit Held(Stream& stream) : stream_(stream) {}
    // Taking the value back out frees the slot for the next waiting writer; try_receive never
    // waits, and the received error code is dropped.
    ~Held() { stream_.write_gate_.try_receive([](boost::system::error_code) {}); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    Stream& stream_;
  };
  // async_send completes at once when the slot is empty, and otherwise waits until a Held is
  // destroyed and empties it.
  asio::awaitable<void> hold() { co_await write_gate_.async_send(boost::system::error_code{}, kAsTuple); }

 private:
  std::unique_ptr<BeastStream> stream_;
  asio::experimental::channel<void(boost::system::error_code)> write_gate_;
};

WebSocket::WebSocket(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}
WebSocket::~WebSocket() = default;

// A fresh buffer per call, so each read returns one whole message; any error, a normal close
// included, gives nullopt.
asio::awaitable<std::optional<WebSocket::Message>> WebSocket::read() {
  beast::flat_buffer buffer;
  auto [error, size] = co_await (*stream_)->async_read(buffer, kAsTuple);
  if (error) co_return std::nullopt;
  // got_text tells whether the message just read was a text or a binary one.
  co_return Message{(*stream_)->got_text(), beast::buffers_to_string(buffer.data())};
}

asio::awaitable<bool> WebSocket::send(bool text, std::string payload) {
  // The gate is taken before text() is set, because that mode applies to the next write and a
  // writer running at the same time could change it.
  co_await stream_->hold();
  // Released when this coroutine frame ends, also after a failed write.
  Stream::Held held(*stream_);
  (*stream_)->text(text);
  // The payload lives in this frame until the write completes.
  auto [error, written] = co_await (*stream_)->async_write(asio::buffer(payload), kAsTuple);
  co_return !error;
}

asio::awaitable<void> WebSocket::ping(std::string payload) {
  co_await stream_->hold();
  Stream::Held held(*stream_);
  // Errors of the ping are dropped; a broken connection shows up in read() instead.
  co_await (*stream_)->async_ping(websocket::ping_data(payload.data(), payload.size()), kAsTuple);
}

asio::awaitable<void> WebSocket::pong(std::string payload) {
  co_await stream_->hold();
  Stream::Held held(*stream_);
  co_await (*stream_)->async_pong(websocket::ping_data(payload.data(), payload.size()), kAsTuple);
}

void WebSocket::go_silent() {
  boost::system::error_code ignored;
  // Cancelling the TCP socket aborts its pending operations but keeps it open; the error that
  // cancel gives ends the pending read.
  beast::get_lowest_layer(**stream_).cancel(ignored);
}

asio::awaitable<void> WebSocket::close() {
  co_await stream_->hold();
  Stream::Held held(*stream_);
  // Sends a close frame with the normal code; the peer's answering close is taken by the pending
  // read, which then ends.
  co_await (*stream_)->async_close(websocket::close_code::normal, kAsTuple);
}

// Owned by the LoopbackServer and by every coroutine it spawns, through shared_ptr, so it lives
// until its last connection finishes.
class LoopbackServer::Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& io, const PemIdentity& identity, uint16_t port, RequestHandler on_request,
           WebSocketHandler on_websocket, std::string_view address)
      : io_(io), acceptor_(io), on_request_(std::move(on_request)), on_websocket_(std::move(on_websocket)) {
    // The certificate PEM may hold a chain; the private key must belong to its first certificate.
    tls_.use_certificate_chain(asio::buffer(identity.certificate));
    tls_.use_private_key(asio::buffer(identity.private_key), asio::ssl::context::pem);
    // make_address throws for text that is not an IP address, and each failing step below throws
    // system_error out of the LoopbackServer constructor.
    const tcp::endpoint loopback(asio::ip::make_address(address), port);
    acceptor_.open(loopback.protocol());
    // Lets a new listener bind a port that still has connections in TIME_WAIT.
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(loopback);
    acceptor_.listen();
  }

  // shared_from_this needs the listener already held by a shared_ptr, which the LoopbackServer
  // constructor has done before it calls start.
  void start() { asio::co_spawn(io_, accept_connections(shared_from_this()), asio::detached); }
  void stop() {
    boost::system::error_code ignored;
    // Closing the acceptor makes the pending async_accept fail, which ends the accept loop;
    // connections already being served go on.
    acceptor_.close(ignored);
  }

  // With port 0 the system picks the port, which local_endpoint reports after bind.
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  int connections() const { return connections_; }

 private:
  // The coroutines hold the listener, so it outlives them whatever its owner does.
  static asio::awaitable<void> accept_connections(std::shared_ptr<Listener> self) {
    for (;;) {
      // Any accept error, including the one stop() causes, ends the loop for good.
      auto [error, socket] = co_await self->acceptor_.async_accept(kAsTuple);
      if (error) co_return;
      // Counted on accept, before the TLS handshake, so connections whose handshake fails are
      // counted too.
      ++self->connections_;
      // Each connection runs detached in its own coroutine, so the loop goes straight back to
      // accepting.
      asio::co_spawn(self->io_, serve(self, std::make_unique<BeastStream>(std::move(socket), self->tls_)),
                     asio::detached);
    }
  }

  // HTTP requests, one after the other, until the connection ends or turns into a WebSocket.
  static asio::awaitable<void> serve(std::shared_ptr<Listener> self, std::unique_ptr<BeastStream> stream) {
    // A failed TLS handshake drops the connection without a reply.
    auto [handshake_error] = co_await stream->next_layer().async_handshake(asio::ssl::stream_base::server, kAsTuple);
    if (handshake_error) co_return;
    // One buffer for the whole loop, since bytes read past one request may belong to the next.
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      // A read error, the peer closing included, ends the connection.
      auto [read_error, size] = co_await http::async_read(stream->next_layer(), buffer, request, kAsTuple);
      if (read_error) co_return;
      HttpRequest copy = recorded(request);
      // The handler gets its own copy; `request` stays here for the upgrade test and the reply's
      // version and keep-alive.
      auto answering = self->on_request_(copy);
      const HttpReply reply = co_await std::move(answering);
      // Both must hold: an upgrade answered with another status, or a 101 to a plain request, is
      // written back as ordinary HTTP.
      if (websocket::is_upgrade(request) && reply.status == 101) {
        // Beast writes its own 101 response from the request already read; the headers and body of
        // the handler's reply are not sent.
        auto [accept_error] = co_await stream->async_accept(request, kAsTuple);
        if (accept_error) co_return;
        // The stream moves into the WebSocket, leaving `stream` empty, so this coroutine must not
        // go on using it.
        auto socket = std::make_shared<WebSocket>(std::make_unique<WebSocket::Stream>(std::move(stream)));
        auto serving = self->on_websocket_(std::move(socket), std::move(copy));
        co_await std::move(serving);
        co_return;
      }
      // The reply's number is cast to Beast's status type; the HTTP version follows the request's.
      http::response<http::string_body> response(static_cast<http::status>(reply.status), request.version());
      for (const auto& [name, value] : reply.headers) response.set(name, value);
      response.body() = reply.body;
      response.keep_alive(request.keep_alive());
      // Sets Content-Length from the body.
      response.prepare_payload();
      auto [write_error, written] = co_await http::async_write(stream->next_layer(), response, kAsTuple);
      // Ends after the reply when the client did not ask to keep the connection open.
      if (write_error || !request.keep_alive()) co_return;
    }
  }

  asio::io_context& io_;
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  tcp::acceptor acceptor_;
  RequestHandler on_request_;
  WebSocketHandler on_websocket_;
  // Atomic because connections() may be called from other threads while the io_context thread
  // counts.
  std::atomic<int> connections_ = 0;  // read from other threads by the test broker
};

LoopbackServer::LoopbackServer(asio::io_context& io, const PemIdentity& identity, uint16_t port,
                               RequestHandler on_request, WebSocketHandler on_websocket, std::string_view address)
    : listener_(std::make_shared<Listener>(io, identity, port, std::move(on_request), std::move(on_websocket),
                                           address)) {
  // Accepting starts at once, but connections are only taken while the io_context runs.
  listener_->start();
}

// Only stops accepting; the listener and its connections live on while coroutines hold it.
LoopbackServer::~LoopbackServer() { listener_->stop(); }

// Takes no part in serving; it reads the bound port from the acceptor.
uint16_t LoopbackServer::port() const { return listener_->port(); }
int LoopbackServer::connections() const { return listener_->connections(); }

}  // namespace vekagent::loopback
