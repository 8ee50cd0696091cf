#include "broker_fixture.h"

#include <stdlib.h>

#include <fmt/format.h>

#include "connector/log_target.h"
#include "run_io.h"
#include "test_certificates.h"

namespace vekagent::connector {
void BrokerFixture::SetUpTestSuite() {
  // The function-local static makes the proxy variables go once per process, however many suites
  // derive from the fixture, so loopback requests are never sent through a proxy.
  static const bool initialised = [] {
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                              "no_proxy", "NO_PROXY"}) {
#ifdef _WIN32
      _putenv_s(proxy, "");  // an empty value removes the variable
#else
      unsetenv(proxy);
#endif
    }
    return true;
  }();
  (void)initialised;
}

void BrokerFixture::SetUp() {
  ca_file_ = files_ / "ca.pem";
  testing::write_file(ca_file_, testing::test_certificates().ca_certificate);
}

dirs::Dirs BrokerFixture::folders() const {
  dirs::Dirs folders;
  folders.cache = files_.path();
  return folders;
}

std::filesystem::path BrokerFixture::credentials_path() const { return folders().cache_file_path("credentials.toml"); }

void BrokerFixture::write_credentials(std::string_view client_id, std::string_view client_secret) const {
  testing::write_file(credentials_path(),
                      fmt::format("client_id = \"{}\"\nclient_secret = \"{}\"\n", client_id, client_secret));
}

// Other fields keep the Settings defaults, which the header calls strict; tests switch tls_strict
// or ca_file off themselves.
config::AgentConfig::Settings BrokerFixture::settings_for(const testing::TestBroker& broker) const {
  config::AgentConfig::Settings settings;
  settings.broker_host = "127.0.0.1";
  settings.broker_port = broker.port();
  settings.ca_file = ca_file_.string();
  return settings;
}

// The log part is built from empty settings over the same folders, so only the agent settings
// differ between tests.
std::shared_ptr<const config::Config> BrokerFixture::config_of(config::AgentConfig::Settings settings) const {
  return std::make_shared<const config::Config>(
      config::Config{"1", config::AgentConfig(std::move(settings), folders()), config::LogConfig({}, folders())});
}

std::vector<std::string> BrokerFixture::connector_log() const { return log_.leveled_lines(kLogTarget); }

void BrokerFixture::run_until(const std::function<bool()>& done) { testing::run_io_until(io_, done); }

}  // namespace vekagent::connector
