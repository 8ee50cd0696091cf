// The RFC 3339 date-times the display server's tool prints, as milliseconds since 1970.

#include "harness.h"
#include "vek/timestamp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)vekagent::vek::unix_millis_from_rfc3339(vekagent::fuzz::as_text(data, size));
  return 0;
}
