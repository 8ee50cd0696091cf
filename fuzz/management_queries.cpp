// The records PowerShell's management queries print: graphics adapters, the operating
// system's version and the product record of the cloud check.

#include "harness.h"
#include "host/cloud.h"
#include "host/gpus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vekagent;
  const std::string_view output = fuzz::as_text(data, size);
  if (auto gpus = host::read_gpus(output)) {
    (void)host::filter_gpus(std::move(*gpus), {"(Standard display types)", "Cirrus Logic"});
  }
  (void)host::read_os_version(output);
  (void)host::names_kd4_product(output);
  return 0;
}
