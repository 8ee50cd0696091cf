#pragma once

// A datagram socket that plays the service manager's side of NOTIFY_SOCKET.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vekagent::testing {

class NotifyListener {
 public:
  explicit NotifyListener(const std::filesystem::path& path) : path_(path.string()) {
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "cannot bind " << path_;
    }
  }
  ~NotifyListener() { ::close(socket_); }
  NotifyListener(const NotifyListener&) = delete;
  NotifyListener& operator=(const NotifyListener&) = delete;

  const std::string& path() const { return path_; }

  // Every message received so far, in order.
  const std::vector<std::string>& messages() {
    char buffer[256];
    for (ssize_t got; (got = ::recv(socket_, buffer, sizeof buffer, 0)) >= 0;) {
      received_.emplace_back(buffer, static_cast<size_t>(got));
    }
    return received_;
  }

 private:
  std::string path_;
  int socket_ = -1;
  std::vector<std::string> received_;
};

}  // namespace vekagent::testing
