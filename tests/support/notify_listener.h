#pragma once

// A datagram socket that plays the service manager's side of NOTIFY_SOCKET.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vekagent::testing {

class NotifyListener {
 public:
  explicit NotifyListener(const std::filesystem::path& path) : path_(path.string()) {
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    address_.sun_family = AF_UNIX;
    std::strncpy(address_.sun_path, path_.c_str(), sizeof address_.sun_path - 1);
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) {
      ADD_FAILURE() << "cannot bind " << path_;
    }
  }
  ~NotifyListener() {
    close_fillers();
    ::close(socket_);
  }
  NotifyListener(const NotifyListener&) = delete;
  NotifyListener& operator=(const NotifyListener&) = delete;

  const std::string& path() const { return path_; }

  // Every message received so far, in order.
  const std::vector<std::string>& messages() {
    char buffer[256];
    for (ssize_t got; (got = ::recv(socket_, buffer, sizeof buffer, 0)) >= 0;) {
      const std::string message(buffer, static_cast<size_t>(got));
      if (message != kFiller) received_.push_back(message);
    }
    close_fillers();
    return received_;
  }

  // Fills the socket's queue with messages of the test's own, so that the service's next
  // message waits in its send, and the service with it, until messages() takes them out. The
  // queue holds a number of messages; each sender may have only so many bytes queued, so the
  // fillers come from as many senders as it takes.
  void fill_queue() {
    for (;;) {
      const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      fillers_.push_back(sender);
      int sent = 0;
      while (::sendto(sender, kFiller.data(), kFiller.size(), 0, reinterpret_cast<const sockaddr*>(&address_),
                      sizeof address_) >= 0) {
        ++sent;
      }
      if (errno != EAGAIN) ADD_FAILURE() << "cannot fill " << path_ << ": " << std::strerror(errno);
      if (sent == 0 || errno != EAGAIN) return;
    }
  }

 private:
  static constexpr std::string_view kFiller = "test-filler";

  void close_fillers() {
    for (const int sender : fillers_) ::close(sender);
    fillers_.clear();
  }

  std::string path_;
  sockaddr_un address_{};
  int socket_ = -1;
  std::vector<std::string> received_;
  std::vector<int> fillers_;  // the fillers' senders, kept open while theirs are queued
};

}  // namespace vekagent::testing
