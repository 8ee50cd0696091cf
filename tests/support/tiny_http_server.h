#pragma once

// A small plain-HTTP server on 127.0.0.1 for clients that make one request per connection.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vekagent::testing {

// Answers each connection's one request with the next scripted answer (raw HTTP), or keeps
// the connection open without a word when none is left. Requests are kept as received.
class TinyHttpServer {
 public:
#ifdef _WIN32
  using Socket = std::uintptr_t;  // a Winsock SOCKET
#else
  using Socket = int;
#endif

  TinyHttpServer();
  ~TinyHttpServer();
  TinyHttpServer(const TinyHttpServer&) = delete;
  TinyHttpServer& operator=(const TinyHttpServer&) = delete;

  std::string base_address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answer(std::string raw);
  std::vector<std::string> requests() const;

 private:
  void serve();

  Socket listener_{};
  uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::deque<std::string> answers_;
  std::vector<std::string> requests_;
  std::vector<Socket> silent_;  // the serving thread's alone until it ends
};

// A whole reply that closes its connection.
std::string raw_reply(std::string_view status_line, std::string_view body, std::string_view extra_headers = "");

}  // namespace vekagent::testing
