#pragma once

// An HTTP proxy on 127.0.0.1 for tests of the calls that may go through one. It answers CONNECT
// alone: it records the target and relays the tunnel's bytes to 127.0.0.1 at the target's port,
// whatever host the target names, so that a broker reached through it can carry a name that
// never resolves. It serves on a thread of its own.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vekagent::testing {

class ConnectProxy {
 public:
  // Throws when it cannot listen.
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::uint16_t port() const;
  // "127.0.0.1:port", as proxy settings name a server.
  std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
  // The targets ("host:port") of the CONNECT requests so far, in order. A target is recorded
  // before the tunnel opens, so a call that went through has been recorded by the time it ends.
  std::vector<std::string> targets() const;

 private:
  class Server;
  std::unique_ptr<Server> server_;
};

}  // namespace vekagent::testing
