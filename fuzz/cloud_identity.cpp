// The identity document of the cloud's metadata service.

#include "harness.h"
#include "host/cloud.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vekagent;
  const auto read = host::parse_kiv_info(fuzz::as_text(data, size));
  if (const auto* identity = fuzz::accepted<host::KivInfo>(read)) (void)json::debug_value(*identity);
  return 0;
}
