// What `quser` and `nslookup` print, read for the report's users and the host's DNS name.

#include "harness.h"
#include "host/cloud.h"
#include "host/users.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vekagent;
  (void)host::parse_quser_output(fuzz::as_text(data, size));
  (void)host::dns_name_from_nslookup(fuzz::as_text(data, size));
  return 0;
}
