// server_id.toml: the agent writes it and reads it back at every start.

#include "harness.h"
#include "server_id/server_id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vekagent;
  const auto read = server_id::parse_server_id(fuzz::as_text(data, size));
  if (const auto* id = fuzz::accepted<server_id::ServerId>(read)) {
    (void)id->debug();
    fuzz::expect_toml_round_trip(*id, server_id::write_server_id, server_id::parse_server_id);
  }
  return 0;
}
