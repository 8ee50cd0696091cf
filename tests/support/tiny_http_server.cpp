#include "tiny_http_server.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <optional>
#include <stdexcept>

#include <fmt/format.h>

namespace vekagent::testing {
namespace {

#ifdef _WIN32

using socklen_t = int;
constexpr TinyHttpServer::Socket kNoSocket = INVALID_SOCKET;

TinyHttpServer::Socket open_listener() {
  // WSAStartup runs once per process, for the first listener; its result is kept, so a failure
  // makes every later listener fail as well.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return kNoSocket;
  // The socket is made not inheritable, as SOCK_CLOEXEC does on POSIX, so a program a test starts
  // does not hold the port.
  return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

TinyHttpServer::Socket accept_connection(TinyHttpServer::Socket listener) { return accept(listener, nullptr, nullptr); }

void close_socket(TinyHttpServer::Socket socket) { closesocket(socket); }

// A thread in accept() wakes once the listener is closed.
void stop_listening(TinyHttpServer::Socket listener) { closesocket(listener); }
// On Windows stop_listening has already closed the listener, so nothing is left to do here.
void close_listener(TinyHttpServer::Socket) {}

#else

constexpr TinyHttpServer::Socket kNoSocket = -1;

TinyHttpServer::Socket open_listener() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

TinyHttpServer::Socket accept_connection(TinyHttpServer::Socket listener) {
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

void close_socket(TinyHttpServer::Socket socket) { close(socket); }

// A thread in accept() wakes once the listener is shut down.
void stop_listening(TinyHttpServer::Socket listener) { shutdown(listener, SHUT_RDWR); }
void close_listener(TinyHttpServer::Socket listener) { close(listener); }

#endif

}  // namespace

TinyHttpServer::TinyHttpServer() {
  listener_ = open_listener();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zeroed address has port 0, so bind lets the system pick a free port, and getsockname reads
  // the chosen port back into `address`.
  if (listener_ == kNoSocket || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the test server cannot listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

TinyHttpServer::~TinyHttpServer() {
  // The serving thread is woken out of accept() before the join; the listener is closed only after
  // the join, so the thread never uses a closed socket.
  stop_listening(listener_);
  thread_.join();
  close_listener(listener_);
  // Connections held open for lack of an answer are closed only here.
  for (const Socket connection : silent_) close_socket(connection);
}

void TinyHttpServer::answer(std::string raw) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(raw));
}

std::vector<std::string> TinyHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TinyHttpServer::serve() {
  for (;;) {
    const Socket connection = accept_connection(listener_);
    if (connection == kNoSocket) return;
    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the headers; no body is awaited, and a closed or failed
    // connection ends the loop with whatever arrived.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const auto got = recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
    }
    std::optional<std::string> reply;
    {
      std::lock_guard lock(mutex_);
      // Every request is recorded, including one that then gets no answer.
      requests_.push_back(request);
      if (!answers_.empty()) {
        reply = std::move(answers_.front());
        answers_.pop_front();
      }
    }
    if (!reply) {
      silent_.push_back(connection);
      continue;
    }
    [[maybe_unused]] const auto sent = send(connection, reply->data(), static_cast<int>(reply->size()), 0);
    close_socket(connection);
  }
}

// Builds a whole HTTP/1.1 response; each header in extra_headers must end in \r\n because it comes
// directly before the blank line. For example ("200 OK", "hi", "") gives "HTTP/1.1 200
// OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi".
std::string raw_reply(std::string_view status_line, std::string_view body, std::string_view extra_headers) {
  return fmt::format("HTTP/1.1 {}\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n{}", status_line, body.size(),
                     extra_headers, body);
}

}  // namespace vekagent::testing
