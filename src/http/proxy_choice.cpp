#include "http/proxy_choice.h"

#include <array>

#include "base/ascii_case.h"

namespace vekagent::http {
namespace {

std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Calls `each` with every entry of a ';'-separated list, trimmed, empty ones left out, until it
// answers true; answers whether one did.
template <class Each>
bool any_entry(std::string_view list, Each each) {
  while (!list.empty()) {
    const size_t end = list.find(';');
    const std::string_view entry = trimmed(list.substr(0, end));
    if (!entry.empty() && each(entry)) return true;
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
  }
  return false;
}

// '*' stands for any run of characters, the empty one included.
bool matches(std::string_view pattern, std::string_view host) {
  size_t p = 0;
  size_t h = 0;
  std::optional<size_t> star;  // the last '*' met
  size_t star_end = 0;          // where the host's characters that it takes end
  while (h < host.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_end = h;
    } else if (p < pattern.size() && ascii_lower(pattern[p]) == ascii_lower(host[h])) {
      ++p;
      ++h;
    } else if (star) {
      // The last '*' takes one character more.
      p = *star + 1;
      h = ++star_end;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool bypassed(std::string_view bypass, std::string_view host) {
  return any_entry(bypass, [&](std::string_view pattern) {
    if (same_ignoring_ascii_case(pattern, "<local>")) return host.find('.') == std::string_view::npos;
    return matches(pattern, host);
  });
}

// The server the settings name for `scheme`; empty when they name none.
std::string_view server_for(std::string_view servers, std::string_view scheme) {
  const bool per_scheme = servers.find('=') != std::string_view::npos;
  std::string_view found;
  any_entry(servers, [&](std::string_view entry) {
    if (!per_scheme) {
      found = entry;
      return true;
    }
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos || !same_ignoring_ascii_case(trimmed(entry.substr(0, equals)), scheme)) {
      return false;
    }
    found = trimmed(entry.substr(equals + 1));
    return true;
  });
  return found;
}

// The server as a URL curl takes for a proxy.
std::string proxy_url(std::string_view server) {
  const size_t separator = server.find("://");
  const std::string_view scheme = separator == std::string_view::npos ? "http" : server.substr(0, separator);
  const std::string_view address = separator == std::string_view::npos ? server : server.substr(separator + 3);
  // A port follows the host, which may be an IPv6 address in brackets.
  const size_t host_end = address.starts_with('[') ? address.find(']') : 0;
  const bool has_port = host_end != std::string_view::npos && address.find(':', host_end) != std::string_view::npos;
  std::string url = std::string(scheme) + "://" + std::string(address);
  if (!has_port && same_ignoring_ascii_case(scheme, "http")) url += ":80";
  return url;
}

bool environment_names_proxy(std::string_view scheme, const EnvironmentLookup& environment) {
  const std::string lower = std::string(scheme) + "_proxy";
  std::string upper = lower;
  for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  const std::array<const char*, 4> names = {lower.c_str(), lower == "http_proxy" ? nullptr : upper.c_str(), "all_proxy",
                                            "ALL_PROXY"};
  for (const char* name : names) {
    if (name == nullptr) continue;
    if (const auto value = environment(name)) return !value->empty();
  }
  return false;
}

}  // namespace

std::optional<std::string> proxy_for(const platform::ProxySettings& settings, std::string_view scheme,
                                     std::string_view host, const EnvironmentLookup& environment) {
  if (!settings.enabled || environment_names_proxy(scheme, environment)) return std::nullopt;
  const std::string_view server = server_for(settings.server, scheme);
  if (server.empty() || bypassed(settings.bypass, host)) return std::nullopt;
  return proxy_url(server);
}

}  // namespace vekagent::http
