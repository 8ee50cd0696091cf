// The identity document of the cloud's metadata service.

#include "harness.h"
#include "host/cloud.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vekagent;
  const auto identity = host::parse_kiv_info(fuzz::as_text(data, size));
  if (!identity) {
    (void)identity.error().display();
    return 0;
  }
  (void)json::debug_value(*identity);
  return 0;
}
