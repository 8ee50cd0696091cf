// The proxies of the registration and token calls: the environment's, as curl reads it, and on
// Windows the Internet Settings of the account, for a scheme the environment names none for.
// A proxy reaches the broker by a name that never resolves, so a call that gets through went
// through it.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "broker_fixture.h"
#include "connect_proxy.h"
#include "connector/token.h"
#include "scoped_env.h"
#include "test_certificates.h"
#ifdef _WIN32
#include "registry_key.h"
#endif

namespace vekagent::connector {
namespace {

using testing::ConnectProxy;
using testing::TestBroker;
using testing::unresolvable_host;
using Variables = std::vector<std::pair<const char*, std::string>>;

class HttpsProxies : public BrokerFixture {
 protected:
  // Registers afresh and asks for a token, as a first connection attempt does, with the system's
  // proxy settings under `settings_key`.
  Result<std::string, ConnectorError> register_and_get_token(TestBroker& broker, const std::string& host,
                                                             std::string settings_key) {
    std::filesystem::remove(credentials_path());
    broker.reply(kRegisterPath, {200, R"({"client_id":"id-1","client_secret":"secret-1"})"});
    broker.reply(kTokenPath, {200, R"({"access_token":"token-1"})"});
    const auto trust =
        load_trust_store(TrustedCertificate::from_pem(testing::test_certificates().ca_certificate).value(), true);
    return run(get_token({host, broker.port()}, {"statement", "server-1"}, trust.value(), credentials_path(),
                         blocking(), std::move(settings_key)));
  }

  // Both calls reached the broker and got their answers.
  static void expect_both_calls(const Result<std::string, ConnectorError>& token, const TestBroker& broker) {
    ASSERT_TRUE(token.has_value()) << token.error().display();
    EXPECT_EQ(*token, "token-1");
    EXPECT_EQ(broker.requests_to(kRegisterPath).size(), 1u);
    EXPECT_EQ(broker.requests_to(kTokenPath).size(), 1u);
  }

  // What a proxy that carried both calls records: a tunnel for each.
  static std::vector<std::string> both_tunnels(const std::string& host, const TestBroker& broker) {
    const std::string target = fmt::format("{}:{}", host, broker.port());
    return {target, target};
  }
};

// No system keeps proxy settings there.
constexpr char kNoSettings[] = "Software\\VekTests\\none";

TEST_F(HttpsProxies, TheEnvironmentsProxyForHttpsCarriesBothCallsUnlessNoProxyHoldsTheHost) {
  const struct {
    Variables variables;  // "{proxy}" stands for the proxy's URL
    std::string host;
    bool through_proxy;
  } cases[] = {
      {{{"HTTPS_PROXY", "{proxy}"}}, unresolvable_host(), true},
      {{{"https_proxy", "{proxy}"}}, unresolvable_host(), true},
      {{{"ALL_PROXY", "{proxy}"}}, unresolvable_host(), true},
      {{{"HTTPS_PROXY", "{proxy}"}, {"NO_PROXY", "localhost"}}, "localhost", false},
      {{{"HTTPS_PROXY", "{proxy}"}, {"no_proxy", "*"}}, "localhost", false},
      // Not a proxy for https.
      {{{"http_proxy", "{proxy}"}}, "localhost", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.variables[0].first << " " << c.host);
    TestBroker broker;
    ConnectProxy proxy;
    testing::ScopedEnv env;
    for (const auto& [name, value] : c.variables) {
      env.set(name, fmt::format(fmt::runtime(value), fmt::arg("proxy", "http://" + proxy.address())).c_str());
    }
    expect_both_calls(register_and_get_token(broker, c.host, kNoSettings), broker);
    EXPECT_EQ(proxy.targets(), c.through_proxy ? both_tunnels(c.host, broker) : std::vector<std::string>());
  }
}

#ifdef _WIN32
TEST_F(HttpsProxies, TheInternetSettingsCarryBothCallsWhereTheEnvironmentNamesNoProxyForHttps) {
  enum class Route { Direct, Settings, Environment };
  const struct {
    int enabled;
    std::string server;  // "{proxy}" stands for the settings' proxy, "host:port"
    std::string bypass;
    std::string host;
    Variables variables;  // "{proxy}" stands for the environment's proxy, as a URL
    Route route;
  } cases[] = {
      {1, "{proxy}", "", unresolvable_host(), {}, Route::Settings},
      {1, "http=127.0.0.1:9;https={proxy}", "", unresolvable_host(), {}, Route::Settings},
      {1, "{proxy}", "<local>;*.example", unresolvable_host(), {{"http_proxy", "{proxy}"}}, Route::Settings},
      {1, "http={proxy}", "", "localhost", {}, Route::Direct},
      {0, "{proxy}", "", "localhost", {}, Route::Direct},
      {1, "{proxy}", "<local>", "localhost", {}, Route::Direct},
      {1, "{proxy}", "127.0.0.1; LOCAL*", "localhost", {}, Route::Direct},
      {1, "{proxy}", "", "localhost", {{"NO_PROXY", "localhost"}}, Route::Direct},
      {1, "{proxy}", "", unresolvable_host(), {{"HTTPS_PROXY", "{proxy}"}}, Route::Environment},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "enabled " << c.enabled << " server " << c.server << " bypass " << c.bypass
                                      << " host " << c.host << " variables " << c.variables.size());
    TestBroker broker;
    ConnectProxy settings_proxy;
    ConnectProxy environment_proxy;
    testing::ScopedRegistryKey key;
    key.set_number("ProxyEnable", static_cast<uint32_t>(c.enabled));
    key.set_text("ProxyServer", fmt::format(fmt::runtime(c.server), fmt::arg("proxy", settings_proxy.address())));
    key.set_text("ProxyOverride", c.bypass);
    testing::ScopedEnv env;
    for (const auto& [name, value] : c.variables) {
      env.set(name, fmt::format(fmt::runtime(value), fmt::arg("proxy", "http://" + environment_proxy.address())).c_str());
    }
    expect_both_calls(register_and_get_token(broker, c.host, key.path()), broker);
    const auto tunnels_on = [&](Route route) {
      return c.route == route ? both_tunnels(c.host, broker) : std::vector<std::string>();
    };
    EXPECT_EQ(settings_proxy.targets(), tunnels_on(Route::Settings));
    EXPECT_EQ(environment_proxy.targets(), tunnels_on(Route::Environment));
  }
}
#endif

}  // namespace
}  // namespace vekagent::connector
