/*
 * Writes text as raw bytes to standard output or standard error and flushes the stream at once, so
 * each piece reaches the system before the call returns.
 */
#include "platform/console_output.h"

#include <cstdio>

namespace vekagent::platform {
namespace {

void write_to(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void write_to_stdout(std::string_view text) { write_to(stdout, text); }
void write_to_stderr(std::string_view text) { write_to(stderr, text); }

}  // namespace vekagent::platform
