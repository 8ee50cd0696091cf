/*
 * Fills a broker URL pattern by plain text substitution of the host and the decimal port.
 */
#include "connector/broker_address.h"

namespace vekagent::connector {
namespace {

std::string replace_all(std::string text, std::string_view placeholder, std::string_view value) {
  // The search resumes after the inserted value, so a host that itself contains "{address}" is not
  // replaced again.
  for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

}  // namespace

std::string fill_broker_url(std::string_view pattern, const BrokerAddress& broker) {
  return replace_all(replace_all(std::string(pattern), "{address}", broker.host), "{port}", std::to_string(broker.port));
}

}  // namespace vekagent::connector
