// `sleep infinity` on Windows, which has no such program: the helper process that the display
// server's stand-in starts (system.h). It waits until it is killed.

#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]) != "infinity") {
    std::fputs("usage: sleep infinity\n", stderr);
    return 1;
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
