// The strict base64 of the permissions text a broker request carries, and its encoding.

#include "harness.h"
#include "support/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vekagent;
  const std::string_view input = fuzz::as_text(data, size);
  if (base64_decode(base64_encode(input)) != std::optional<std::string>(input)) {
    fuzz::property_broken("encoded bytes do not decode back");
  }
  const auto decoded = base64_decode(input);
  if (decoded && base64_decode(base64_encode(*decoded)) != decoded) {
    fuzz::property_broken("decoded bytes do not encode and decode back");
  }
  return 0;
}
