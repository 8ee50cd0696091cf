// The command runner's cost per command against a bare posix_spawn and waitpid of the same
// tiny program, and many commands in flight at once on one thread.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "command/execute.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
using vekagent::command::Command;
using vekagent::command::execute_command;

constexpr const char* kTinyProgram = "/bin/true";

void BM_BareSpawnAndWait(benchmark::State& state) {
  char* const argv[] = {const_cast<char*>(kTinyProgram), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, kTinyProgram, nullptr, nullptr, argv, environ) != 0) return state.SkipWithError("spawn");
    int status = 0;
    waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_BareSpawnAndWait)->UseRealTime();

// Runs `count` commands at once on one io_context thread; answers how many ended with an output.
int run_commands(int count) {
  asio::io_context io;
  int finished = 0;
  for (int i = 0; i < count; ++i) {
    asio::co_spawn(io, execute_command(Command(kTinyProgram)), [&](std::exception_ptr error, auto output) {
      if (!error && output && output->success()) ++finished;
    });
  }
  io.run();
  return finished;
}

void BM_ExecuteCommand(benchmark::State& state) {
  for (auto _ : state) {
    if (run_commands(1) != 1) return state.SkipWithError("the command failed");
  }
}
BENCHMARK(BM_ExecuteCommand)->UseRealTime();

void BM_ExecuteCommandsInFlight(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const int finished = run_commands(count);
    if (finished != count) return state.SkipWithError("not every command finished");
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ExecuteCommandsInFlight)->Arg(200)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
