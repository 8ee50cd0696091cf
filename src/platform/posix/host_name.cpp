/*
 * Gives the host name from gethostname when it is valid UTF-8, otherwise an empty string.
 */
#include "platform/host_name.h"

#include <limits.h>
#include <unistd.h>

#include <array>

#include "base/utf8.h"

namespace vekagent::platform {

std::string physical_dns_host_name() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  // The array starts zeroed and one byte is held back, so the name always ends with a NUL even
  // when gethostname truncates it.
  if (gethostname(name.data(), name.size() - 1) != 0) return {};
  auto text = string_from_utf8(std::string(name.data()));
  return text ? std::move(*text) : std::string();
}

}  // namespace vekagent::platform
