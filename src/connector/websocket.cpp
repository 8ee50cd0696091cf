/*
 * Opens the broker's WebSocket and serves its two halves. open_broker_websocket resolves the host
 * on the `blocking` executor, then connects over TCP and runs the TLS handshake through the
 * TlsConnector built from the trust store. It then upgrades to WebSocket with a bearer
 * Authorization header and arms the keep-alive timeouts and the control-frame callback. Both
 * halves share one WebSocketConnection. Sends queue through WriteTurns, and each write is bounded
 * by a timer that closes the socket. Cancellation during setup surfaces as an operation_aborted
 * exception rather than an error result.
 */
#include "connector/websocket.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <deque>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "base/debug.h"
#include "connector/log_target.h"
#include "connector/broker_address.h"
#include "log/log.h"
#include "platform/system_errors.h"
#include "runtime/blocking.h"

namespace vekagent::connector {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Hands the connection's one write to one sender at a time, in the order they asked.
class WriteTurns {
 public:
  // Returns once it is the caller's turn. Cancelled while waiting, it ends with
  // operation_aborted and the turn goes to the next in line.
  asio::awaitable<void> take() {
    // Fast path: with no holder the caller takes the turn at once, without queueing or allocating.
    if (!busy_) {
      busy_ = true;
      co_return;
    }
    // Shared between the queue and this frame. The timer is set to the farthest time point, so it
    // only ends by being cancelled, either by pass granting the turn or by the caller's own
    // cancellation.
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    waiting_.push_back(waiter);
    // as_tuple keeps the wait's operation_aborted from throwing here; a grant and a cancellation
    // end it the same way, so the cancellation state below tells them apart.
    co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    // Not cancelled means pass granted the turn; busy_ stays true for this caller.
    if (cancellation.cancelled() == asio::cancellation_type::none) co_return;
    // Granted and cancelled together: the turn was already handed over, so it must go on to the
    // next waiter, or busy_ would stay true with nobody to clear it.
    if (waiter->granted) {
      pass();
    } else {
      // Still queued, so it is removed and pass never grants a turn to a caller that has left.
      std::erase(waiting_, waiter);
    }
    throw boost::system::system_error(asio::error::operation_aborted);
  }

  // Ends the turn of its holder however the write went.
  class Held {
   public:
    // Made right after take returns; its destructor passes the turn on every exit, including error
    // returns and exceptions.
    explicit Held(WriteTurns& turns) : turns_(turns) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { turns_.pass(); }

   private:
    WriteTurns& turns_;
  };

 private:
  // With waiters, busy_ is never cleared, so a caller arriving between the hand-over and the
  // waiter's wake-up cannot jump the queue. Example: A holds, B and C wait; A's pass grants B, and
  // C keeps waiting with busy_ true throughout.
  void pass() {
    if (waiting_.empty()) {
      busy_ = false;
      return;
    }
    const auto next = waiting_.front();
    waiting_.pop_front();
    next->granted = true;
    next->timer.cancel();
  }

  struct Waiter {
    explicit Waiter(const asio::any_io_executor& executor) : timer(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    bool granted = false;
  };

  // True while some caller holds the turn.
  bool busy_ = false;
  std::deque<std::shared_ptr<Waiter>> waiting_;
};

// Shared by both halves; the control callback reaches it through a raw pointer.
class WebSocketConnection {
 public:
  // The context is moved into `tls` first, and the stream is then built on that member.
  WebSocketConnection(tcp::socket socket, asio::ssl::context context)
      : tls(std::move(context)), stream(std::move(socket), tls) {}

  asio::ssl::context tls;  // declared before the stream that uses it
  websocket::stream<asio::ssl::stream<tcp::socket>> stream;
  beast::flat_buffer incoming;  // the read half's
  WriteTurns write_turns;       // the stream allows one write at a time
  // Empty by default, so control frames are dropped until a listener is set.
  std::function<void(ReceivedMessage)> on_control;
  // Zero until open_broker_websocket copies it from KeepAlive after the upgrade.
  std::chrono::milliseconds write_limit{0};
};

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kWebSocketUrl = "wss://{address}:{port}/agent/messages";

// A stopped attempt ends the way every cancelled await does, whatever its step answered.
asio::awaitable<void> throw_if_cancelled() {
  const auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

ConnectorError websocket_error(std::string message) {
  return ConnectorError(ConnectorError::WebSocket{std::move(message)});
}

// System-category codes are mapped by the platform layer; any other category, such as TLS or
// WebSocket errors, becomes ErrorKind::Other with the library's message.
OsError os_error(const boost::system::error_code& error) {
  if (error.category() == boost::system::system_category()) return platform::os_error_from_code(error.value());
  return OsError::custom(ErrorKind::Other, error.message());
}

// A system's error in the system's own words and code, any other as its library words it.
std::string error_text(const boost::system::error_code& error) { return os_error(error).display(); }

// The TLS library's reason, with the certificate check's own when that is what failed: the
// platform's words where it judged, else OpenSSL's.
std::string tls_failure_text(const boost::system::error_code& error, SSL* session, const TlsConnector& connector) {
  const long verified = SSL_get_verify_result(session);
  // X509_V_OK means the certificate check was not what failed, so only the handshake error is
  // told.
  if (verified == X509_V_OK) return error_text(error);
  const auto refusal = connector.certificate_refusal();
  return fmt::format("{}: {}", error_text(error), refusal ? *refusal : X509_verify_cert_error_string(verified));
}

// The broker's addresses, in the resolver's order; an IP address is taken as it is.
asio::awaitable<Result<std::vector<tcp::endpoint>, OsError>> resolve(std::string host, uint16_t port,
                                                                     asio::any_io_executor blocking) {
  // make_address succeeds only for an IPv4 or IPv6 literal; then no lookup runs and the single
  // endpoint is returned.
  boost::system::error_code not_an_address;
  const auto address = asio::ip::make_address(host, not_an_address);
  if (!not_an_address) co_return std::vector<tcp::endpoint>{tcp::endpoint(address, port)};
  // Captures by value because it runs on the blocking executor while this frame is suspended.
  auto lookup = [host = std::move(host), port, blocking]() -> Result<std::vector<tcp::endpoint>, OsError> {
    tcp::resolver resolver(blocking);
    boost::system::error_code error;
    const auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, error);
    if (error) return unexpected(os_error(error));
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    // An empty answer becomes an error, so async_connect is never handed an empty list.
    if (endpoints.empty()) return unexpected(OsError::custom(ErrorKind::InvalidInput, "could not resolve to any address"));
    return endpoints;
  };
  co_return co_await runtime::run_blocking(std::move(blocking), std::move(lookup));
}

// The host to resolve and to name in TLS: an IPv6 literal without the brackets of the URL.
std::string connection_host(const boost::urls::url_view& uri, const std::string& broker_host) {
  return uri.host_type() == boost::urls::host_type::ipv6 ? uri.host_ipv6_address().to_string() : broker_host;
}

}  // namespace

std::optional<std::string> bearer_header_value(std::string_view access_token) {
  std::string value = fmt::format("Bearer {}", access_token);
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes other than tab are refused, while bytes from 0x80 up pass. For example "abc"
    // gives "Bearer abc", and a token containing a newline gives nullopt.
    if (byte != '\t' && (byte < 0x20 || byte == 0x7F)) return std::nullopt;
  }
  return value;
}

asio::awaitable<Result<BrokerHalves, ConnectorError>> open_broker_websocket(BrokerAddress broker, TrustStore trust,
                                                                            std::string access_token,
                                                                            asio::any_io_executor blocking,
                                                                            KeepAlive keep_alive) {
  const std::string url = fill_broker_url(kWebSocketUrl, broker);
  const auto uri = boost::urls::parse_uri(url);
  if (!uri) co_return unexpected(websocket_error(fmt::format("URL error: {}", uri.error().message())));
  // Host header and request target come from the URL: the header keeps the IPv6 brackets and the
  // port.
  const std::string host_header(uri->encoded_host_and_port());
  const std::string target(uri->encoded_path());
  const std::string host = connection_host(*uri, broker.host);

  // Checked before any network work, so an unusable token fails without connecting.
  const auto authorization = bearer_header_value(access_token);
  if (!authorization) {
    co_return unexpected(ConnectorError(ConnectorError::EstablishTlsConnection{"Cannot build Authorization header value"}));
  }

  const std::string address = fmt::format("{}:{}", broker.host, broker.port);
  LOG_DEBUG(kLogTarget, "Connecting to: {}", address);
  auto endpoints = co_await resolve(host, broker.port, blocking);
  if (!endpoints) co_return unexpected(ConnectorError(ConnectorError::Io{std::move(endpoints.error())}));
  tcp::socket socket(co_await asio::this_coro::executor);
  // Tries the endpoints in the resolver's order until one connects.
  auto [connect_error, connected] = co_await asio::async_connect(socket, *endpoints, kAsTuple);
  if (connect_error) {
    // A cancelled attempt throws operation_aborted instead of returning an Io error.
    co_await throw_if_cancelled();
    co_return unexpected(ConnectorError(ConnectorError::Io{os_error(connect_error)}));
  }
  LOG_DEBUG(kLogTarget, "TCP connection established to {}", address);

  const TlsConnector connector = build_tls_connector(trust);
  asio::ssl::context tls(asio::ssl::context::tls_client);
  // The context is configured before it is moved into the connection.
  if (auto configured = connector.configure(tls.native_handle()); !configured) {
    co_return unexpected(std::move(configured.error()));
  }
  auto connection = std::make_shared<WebSocketConnection>(std::move(socket), std::move(tls));
  auto& tls_stream = connection->stream.next_layer();
  // The unbracketed host is set on the session before the handshake.
  if (auto named = connector.set_server_name(tls_stream.native_handle(), host); !named) {
    co_return unexpected(std::move(named.error()));
  }
  auto [tls_error] = co_await tls_stream.async_handshake(asio::ssl::stream_base::client, kAsTuple);
  if (tls_error) {
    co_await throw_if_cancelled();
    const std::string reason = tls_failure_text(tls_error, tls_stream.native_handle(), connector);
    co_return unexpected(ConnectorError(ConnectorError::Tls{reason}));
  }
  LOG_INFO(kLogTarget, "TLS connection established with: {}", debug_str(broker.host));
  release_trust_store(connection->tls.native_handle());

  // Adds the bearer value to the upgrade request; the lambda holds its own copy of the value.
  connection->stream.set_option(websocket::stream_base::decorator(
      [value = *authorization](websocket::request_type& request) { request.set(beast::http::field::authorization, value); }));
  websocket::response_type answer;
  auto [upgrade_error] = co_await connection->stream.async_handshake(answer, host_header, target, kAsTuple);
  if (upgrade_error) {
    co_await throw_if_cancelled();
    // A result_int of zero means no HTTP status was read from the broker, so only the error text
    // is given.
    const std::string reason = answer.result_int() == 0
                                   ? error_text(upgrade_error)
                                   : fmt::format("{} (HTTP status {})", error_text(upgrade_error), answer.result_int());
    co_return unexpected(websocket_error(reason));
  }
  // From here on, a broker that goes silent is pinged and then given up.
  connection->stream.set_option(websocket::stream_base::timeout{.handshake_timeout = websocket::stream_base::none(),
                                                                .idle_timeout = keep_alive.silence_limit,
                                                                .keep_alive_pings = true});
  // Each send_text arms its timer with this limit.
  connection->write_limit = keep_alive.write_limit;
  // The stream belongs to the connection, so the callback cannot outlive what it points to.
  connection->stream.control_callback([raw = connection.get()](websocket::frame_type kind, beast::string_view payload) {
    // Close frames are skipped because next reports them itself. The listener is looked up on
    // every frame, so on_control_frame may set it at any time.
    if (kind == websocket::frame_type::close || !raw->on_control) return;
    raw->on_control(ReceivedMessage{kind == websocket::frame_type::ping ? ReceivedMessage::Kind::Ping
                                                                         : ReceivedMessage::Kind::Pong,
                                    std::string(payload.data(), payload.size())});
  });
  // Both halves hold the same shared connection.
  co_return BrokerHalves{BrokerWriteHalf(connection), BrokerReadHalf(connection)};
}

asio::awaitable<Result<void, ConnectorError>> BrokerWriteHalf::send_text(std::string text) {
  const auto connection = connection_;  // the connection outlives the write, whatever happens to this half
  // A cancellation while waiting throws here, before any turn is held.
  co_await connection->write_turns.take();
  const WriteTurns::Held turn(connection->write_turns);
  // Marks the outgoing message as text on the shared stream before each write.
  connection->stream.text(true);
  // A write that cannot finish in time has the socket's operations cancelled and the socket
  // closed, which ends the write with an error; the connection is of no further use then.
  // Closing alone does not end a pending send under Wine.
  struct Watch {
    bool written = false;
    bool timed_out = false;
  };
  // On the heap because the timer's handler runs even after a cancel, possibly after this frame
  // has read the flags.
  const auto watch = std::make_shared<Watch>();
  asio::steady_timer limit(co_await asio::this_coro::executor, connection->write_limit);
  // A weak pointer keeps the timer from holding the connection alive.
  limit.async_wait([watch, weak = std::weak_ptr(connection)](const boost::system::error_code& error) {
    const auto alive = weak.lock();
    // An error means the timer was cancelled after the write. The written check covers a timer
    // that fired just before that cancel took effect. Example: with a 30000 ms limit and a stalled
    // write, the handler runs at 30 s, sets timed_out and closes the socket, and the write then
    // ends with an error.
    if (error || watch->written || !alive) return;
    watch->timed_out = true;
    boost::system::error_code ignored;
    auto& socket = beast::get_lowest_layer(alive->stream);
    socket.cancel(ignored);
    socket.close(ignored);
  });
  auto [error, written] = co_await connection->stream.async_write(asio::buffer(text), kAsTuple);
  watch->written = true;
  limit.cancel();
  // Checked before `error`, so the failure caused by the closed socket is reported as a timeout.
  if (watch->timed_out) co_return unexpected(websocket_error(beast::error_code(beast::error::timeout).message()));
  if (error) co_return unexpected(websocket_error(error_text(error)));
  co_return Result<void, ConnectorError>{};
}

asio::awaitable<Result<ReceivedMessage, ConnectorError>> BrokerReadHalf::next() {
  const auto connection = connection_;
  // Reads one whole message, appending it to the connection's buffer.
  auto [error, size] = co_await connection->stream.async_read(connection->incoming, kAsTuple);
  // The broker's close frame comes back as a Close message carrying its reason, not as an error.
  if (error == websocket::error::closed) {
    const auto& reason = connection->stream.reason().reason;
    co_return ReceivedMessage{ReceivedMessage::Kind::Close, std::string(reason.data(), reason.size())};
  }
  if (error) co_return unexpected(websocket_error(error_text(error)));
  ReceivedMessage message{connection->stream.got_text() ? ReceivedMessage::Kind::Text : ReceivedMessage::Kind::Binary,
                          beast::buffers_to_string(connection->incoming.data())};
  // The payload is copied out first; consuming it leaves the buffer empty for the next read.
  connection->incoming.consume(size);
  co_return message;
}

void BrokerReadHalf::on_control_frame(std::function<void(ReceivedMessage)> listener) {
  // Replaces any earlier listener; the control callback invokes it during reads.
  connection_->on_control = std::move(listener);
}

}  // namespace vekagent::connector
