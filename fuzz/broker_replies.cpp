// The bodies of the broker's HTTPS replies to the registration and token requests, read
// whatever the status was. The development broker writes both records.

#include "connector/token.h"
#include "harness.h"

namespace {

template <class Reply>
void read_reply(std::string_view body) {
  const auto read = vekagent::json::parse<Reply>(body);
  if (const auto* reply = vekagent::fuzz::accepted<Reply>(read)) vekagent::fuzz::expect_json_round_trip(*reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vekagent;
  read_reply<connector::RegisterClientResponse>(fuzz::as_text(data, size));
  read_reply<connector::RetrieveTokenResponse>(fuzz::as_text(data, size));
  return 0;
}
