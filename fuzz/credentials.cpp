// credentials.toml: the agent writes it after a registration and reads it before each token
// request.

#include "connector/credentials.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vekagent;
  const auto read = connector::parse_credentials(fuzz::as_text(data, size));
  if (const auto* credentials = fuzz::accepted<connector::Credentials>(read)) {
    fuzz::expect_toml_round_trip(*credentials, connector::write_credentials, connector::parse_credentials);
  }
  return 0;
}
