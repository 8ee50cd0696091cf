#pragma once

// Runs connection attempts against the loopback test broker: Dirs in a temporary data
// folder (so credentials.toml lies there), no proxies, one io_context for the attempt and a
// small blocking pool.

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "config/config.h"
#include "log_capture.h"
#include "temp_dir.h"
#include "test_broker.h"

namespace vekagent::connector {

// The broker's paths, without a query.
inline constexpr char kRegisterPath[] = "/agent/register-client";
inline constexpr char kTokenPath[] = "/agent/token";
inline constexpr char kMessagesPath[] = "/agent/messages";

class BrokerFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;

  // The test's folders: only the cache folder, which holds credentials.toml, is set.
  dirs::Dirs folders() const;
  std::filesystem::path credentials_path() const;
  void write_credentials(std::string_view client_id, std::string_view client_secret) const;

  // Strict settings for the broker at 127.0.0.1 with the test authority as `ca_file`.
  config::AgentConfig::Settings settings_for(const testing::TestBroker& broker) const;
  std::shared_ptr<const config::Config> config_of(config::AgentConfig::Settings settings) const;

  // Connector lines as "LEVEL message".
  std::vector<std::string> connector_log() const;

  boost::asio::any_io_executor blocking() { return pool_.get_executor(); }


  // Runs a task on the fixture's io_context until it ends.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    std::optional<T> result;
    std::exception_ptr failure;
    boost::asio::co_spawn(io_, std::move(task), [&](std::exception_ptr error, T value) {
      failure = error;
      result = std::move(value);
    });
    run_until([&] { return result.has_value(); });
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }

  // Runs the io_context until `done` holds; fails the test after ten seconds.
  void run_until(const std::function<bool()>& done);

  testing::LogCapture log_;
  testing::TempDir files_;
  std::filesystem::path ca_file_;  // the test authority, PEM
  boost::asio::io_context io_;
  boost::asio::thread_pool pool_{2};
};

}  // namespace vekagent::connector
