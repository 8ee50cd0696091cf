// Which proxy the system's settings give a URL, and when the environment's proxy for its scheme
// leaves them out.

#include "http/proxy_choice.h"

#include <map>

#include <gtest/gtest.h>

namespace vekagent::http {
namespace {

using Variables = std::map<std::string, std::string>;

TEST(ProxyChoice, SettingsAndEnvironment) {
  const platform::ProxySettings per_scheme{true, "http=web.lan:8080;https=secure.lan:8443", ""};
  const struct {
    platform::ProxySettings settings;
    const char* scheme;
    const char* host;
    Variables environment;
    const char* proxy;  // none: direct, or the environment's
  } cases[] = {
      // The single form serves every scheme.
      {{true, "proxy.lan:3128", ""}, "https", "broker.example.com", {}, "http://proxy.lan:3128"},
      {{true, "proxy.lan:3128", ""}, "http", "broker.example.com", {}, "http://proxy.lan:3128"},
      {{true, " proxy.lan:3128 ; ", ""}, "https", "broker.example.com", {}, "http://proxy.lan:3128"},
      // The per-scheme form: the URL's scheme's entry alone.
      {per_scheme, "https", "broker.example.com", {}, "http://secure.lan:8443"},
      {per_scheme, "http", "broker.example.com", {}, "http://web.lan:8080"},
      {{true, "http=web.lan:8080;ftp=files.lan:21", ""}, "https", "broker.example.com", {}, nullptr},
      {{true, "HTTPS=Secure.lan:8443", ""}, "https", "broker.example.com", {}, "http://Secure.lan:8443"},
      {{true, " http = web.lan:8080 ;  https = secure.lan:8443 ", ""}, "https", "b.example.com", {}, "http://secure.lan:8443"},
      {{true, "https=", ""}, "https", "broker.example.com", {}, nullptr},
      {{true, "http=web.lan:8080;secure.lan:8443", ""}, "https", "broker.example.com", {}, nullptr},
      // A server's own scheme, and the port the system takes where none is written.
      {{true, "https=socks5://socks.lan:1080", ""}, "https", "broker.example.com", {}, "socks5://socks.lan:1080"},
      {{true, "http://proxy.lan", ""}, "https", "broker.example.com", {}, "http://proxy.lan:80"},
      {{true, "proxy.lan", ""}, "https", "broker.example.com", {}, "http://proxy.lan:80"},
      {{true, "[fd00::1]", ""}, "https", "broker.example.com", {}, "http://[fd00::1]:80"},
      {{true, "[fd00::1]:3128", ""}, "https", "broker.example.com", {}, "http://[fd00::1]:3128"},
      // Off, or no server.
      {{false, "proxy.lan:3128", ""}, "https", "broker.example.com", {}, nullptr},
      {{true, "", ""}, "https", "broker.example.com", {}, nullptr},
      {{true, " ; ", ""}, "https", "broker.example.com", {}, nullptr},
      // The bypass list: patterns with '*', letters in either case, "<local>" for names without a dot.
      {{true, "p.lan:1", "broker.example.com"}, "https", "BROKER.Example.com", {}, nullptr},
      {{true, "p.lan:1", "other.example.com"}, "https", "broker.example.com", {}, "http://p.lan:1"},
      {{true, "p.lan:1", "*.example.com"}, "https", "broker.example.com", {}, nullptr},
      {{true, "p.lan:1", "*.example.com"}, "https", "example.com", {}, "http://p.lan:1"},
      {{true, "p.lan:1", "*.example.org"}, "https", "broker.example.com", {}, "http://p.lan:1"},
      {{true, "p.lan:1", "b*r.example.*"}, "https", "broker.example.com", {}, nullptr},
      {{true, "p.lan:1", "b*r.example.*"}, "https", "broker.example", {}, "http://p.lan:1"},
      {{true, "p.lan:1", "10.0.*"}, "https", "10.0.3.4", {}, nullptr},
      {{true, "p.lan:1", "*"}, "https", "broker.example.com", {}, nullptr},
      {{true, "p.lan:1", "intranet;*.corp ; BROKER.*"}, "https", "broker.example.com", {}, nullptr},
      {{true, "p.lan:1", "<local>"}, "https", "intranet", {}, nullptr},
      {{true, "p.lan:1", "<local>"}, "https", "broker.example.com", {}, "http://p.lan:1"},
      {{true, "p.lan:1", " <LOCAL> ;"}, "https", "intranet", {}, nullptr},
      {{true, "p.lan:1", ";;"}, "https", "intranet", {}, "http://p.lan:1"},
      {{false, "p.lan:1", "<local>"}, "https", "intranet", {}, nullptr},
      // The environment's proxy for the scheme comes first, as curl reads the variables.
      {per_scheme, "https", "broker.example.com", {{"HTTPS_PROXY", "http://env:1"}}, nullptr},
      {per_scheme, "https", "broker.example.com", {{"https_proxy", "http://env:1"}}, nullptr},
      {per_scheme, "https", "broker.example.com", {{"ALL_PROXY", "http://env:1"}}, nullptr},
      {per_scheme, "https", "broker.example.com", {{"all_proxy", "http://env:1"}}, nullptr},
      {per_scheme, "https", "broker.example.com", {{"http_proxy", "http://env:1"}}, "http://secure.lan:8443"},
      {per_scheme, "http", "broker.example.com", {{"http_proxy", "http://env:1"}}, nullptr},
      {per_scheme, "http", "broker.example.com", {{"HTTP_PROXY", "http://env:1"}}, "http://web.lan:8080"},
      // An empty variable names no proxy, and curl looks no further.
      {per_scheme, "https", "broker.example.com", {{"HTTPS_PROXY", ""}}, "http://secure.lan:8443"},
      {per_scheme, "https", "b.example.com", {{"https_proxy", ""}, {"ALL_PROXY", "http://env:1"}}, "http://secure.lan:8443"},
      // NO_PROXY is curl's to apply, to the settings' proxy as well.
      {per_scheme, "https", "broker.example.com", {{"NO_PROXY", "broker.example.com"}}, "http://secure.lan:8443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "server \"" << c.settings.server << "\" bypass \"" << c.settings.bypass
                                      << "\" enabled " << c.settings.enabled << " " << c.scheme << "://" << c.host
                                      << " variables " << c.environment.size());
    const auto environment = [&](const char* name) -> std::optional<std::string> {
      const auto found = c.environment.find(name);
      if (found == c.environment.end()) return std::nullopt;
      return found->second;
    };
    const auto proxy = proxy_for(c.settings, c.scheme, c.host, environment);
    EXPECT_EQ(proxy, c.proxy ? std::optional<std::string>(c.proxy) : std::nullopt);
  }
}

}  // namespace
}  // namespace vekagent::http
