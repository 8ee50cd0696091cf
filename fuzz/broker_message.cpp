// Broker frames: the text of one WebSocket frame read as a BrokerMessage. The development
// broker writes the same record, so whatever is read must write and read back unchanged.

#include "broker/messages.h"
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vekagent;
  const auto read = broker::parse_broker_message(fuzz::as_text(data, size));
  if (const auto* message = fuzz::accepted<broker::BrokerMessage>(read)) {
    (void)json::debug_value(*message);
    fuzz::expect_json_round_trip(*message);
  }
  return 0;
}
