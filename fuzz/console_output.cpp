// Console output of cmd, PowerShell and schtasks.exe that is not UTF-8, decoded as the agent
// does: always to valid UTF-8.

#include "support/unicode.h"
#include "harness.h"
#include "windows/console_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vekagent;
  const std::string text = windows::decode_console_output(fuzz::as_text(data, size));
  if (!is_valid_utf8(text)) fuzz::property_broken("the decoded text is not UTF-8");
  return 0;
}
