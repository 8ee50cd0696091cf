#pragma once

// The development broker executable, run with a script in a folder of the test's own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "child_process.h"
#include "temp_dir.h"

namespace vekagent::testing {

class DevBrokerRun {
 public:
  // Writes the script into the folder, its timeouts with the allowance of an instrumented build
  // (sanitizers.h), and starts the broker on the port (0: a free one) with its state in the
  // folder's "broker"; returns once the broker has said which port it listens on. A broker
  // started again in the same folder keeps its certificates.
  DevBrokerRun(const TempDir& folder, std::string_view script, uint16_t port = 0);
  // What the broker showed, for the person reading a failed test.
  ~DevBrokerRun();
  DevBrokerRun(const DevBrokerRun&) = delete;
  DevBrokerRun& operator=(const DevBrokerRun&) = delete;

  uint16_t port() const { return *port_; }
  std::filesystem::path ca_file() const { return folder_ / "broker" / "ca.pem"; }
  std::filesystem::path screenshots() const { return folder_ / "broker" / "screenshots"; }
  std::string out() const { return child_.out(); }
  // The broker's exit status once its script has ended.
  int wait() { return child_.wait(); }
  // Ends the broker at once, as a crash would: its connections are dropped unclosed.
  void kill();
  // Whether the broker shows the text, waiting a while (or the given limit) for it.
  bool shows(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(10)) const;

 private:
  std::optional<uint16_t> listening_port() const;

  std::filesystem::path folder_;
  ChildProcess child_;
  std::optional<uint16_t> port_;
};

}  // namespace vekagent::testing
