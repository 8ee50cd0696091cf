#include "program.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "argument_parser.h"
#include "system.h"
#include "text.h"

namespace vekagent::standins {
namespace {

void write(std::FILE* stream, std::string_view text) {
  const std::string bytes = bytes_from_text(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
}

}  // namespace

void print(std::string_view text) { write(stdout, text); }

// Flushed at once, also where the C library buffers standard error (Windows, when it is no
// console): a stand-in that hangs has said why before.
void print_error(std::string_view text) {
  write(stderr, text);
  std::fflush(stderr);
}

int run_program(std::string_view name, int argc, char** argv, int (*work)(const std::vector<std::string>& arguments)) {
  system::prepare_standard_streams();
  try {
    return work(system::arguments(argc, argv));
  } catch (const ParserExit& exit) {
    print(exit.out);
    print_error(exit.err);
    return exit.status;
  } catch (const std::exception& failure) {
    print_error(std::string(name) + " (stand-in): " + failure.what() + "\n");
    return 1;
  }
}

void wait_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace vekagent::standins
