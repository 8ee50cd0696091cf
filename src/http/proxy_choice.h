#pragma once

// Which proxy an HTTPS call goes through. curl reads proxies from the environment; where the
// environment names none for a URL's scheme, the system's proxy settings
// (platform/proxy_settings.h) decide, read as the system's own clients read them.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/proxy_settings.h"

namespace vekagent::http {

// An environment variable's value; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The proxy curl is to be given for a URL of `scheme` (lower case) on `host`, or none.
//
// None where the environment names a proxy for the scheme, which curl then takes itself: the
// first variable set of `scheme`_proxy, its upper-case form (never HTTP_PROXY, which a CGI
// environment fills from a request's Proxy header), all_proxy and ALL_PROXY, unless it is empty.
//
// Otherwise the settings': the server of the single form ("host:port") for every scheme, or the
// scheme's entry of the per-scheme form ("http=host:port;https=host:port"), none for a scheme
// without one; "http://" and port 80 where the server names no scheme or port. None when the
// settings are off, name no server, or their bypass list holds the host: a pattern where '*'
// stands for any run of characters, or "<local>", which holds every host name without a dot.
// Letters match in either case.
//
// curl applies NO_PROXY to the proxy it is given as well.
std::optional<std::string> proxy_for(const platform::ProxySettings& settings, std::string_view scheme,
                                     std::string_view host, const EnvironmentLookup& environment);

}  // namespace vekagent::http
