// `version --json`: the tool's version.

#include "tool_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vekagent;
  // Only output that reads as a Version reaches the lambda, which forms its display text and drops
  // it.
  fuzz::read_tool_output<vek::Version>("version", fuzz::as_text(data, size), cli::read_version,
                                       [](const vek::Version& version) { (void)version.display(); });
  return 0;
}
