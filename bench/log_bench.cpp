// The cost of a log event the maximum level filters out, and the rate at which lines go
// through the queue into the log file with the writer thread running.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "log/line_format.h"
#include "log/writer.h"

namespace {

using namespace vekagent::log;

constexpr std::string_view kTarget = "vekdaridudazudividuzav::bench";

// A fresh folder for the log file, removed with its content.
class BenchFolder {
 public:
  BenchFolder() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("vek-log-bench-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~BenchFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void BM_EventBelowMaxLevel(benchmark::State& state) {
  BenchFolder folder;
  auto guard = start_log_file({folder.path()}, Level::Info);
  if (!guard) return state.SkipWithError("cannot open the log file");
  std::uint64_t value = 0;
  for (auto _ : state) {
    LOG_DEBUG(kTarget, "filtered out {}", value);
    benchmark::DoNotOptimize(++value);
  }
  guard->reset();
  uninstall();
}
BENCHMARK(BM_EventBelowMaxLevel);

void BM_FormatLine(benchmark::State& state) {
  const Event event{Level::Info, kTarget, "Processing broker message {\"requestId\":\"0123456789abcdef\"}",
                    std::chrono::system_clock::now(), 7};
  for (auto _ : state) benchmark::DoNotOptimize(format_line(event));
}
BENCHMARK(BM_FormatLine);

// Each iteration queues a burst that fits in the queue and releases the guard, which waits
// until the writer has written and flushed it all: the rate is of lines in the file.
void BM_LinesThroughQueueToFile(benchmark::State& state) {
  const auto burst = static_cast<std::size_t>(state.range(0));
  BenchFolder folder;
  for (auto _ : state) {
    auto guard = start_log_file({folder.path()}, Level::Info);
    if (!guard) return state.SkipWithError("cannot open the log file");
    for (std::size_t i = 0; i < burst; ++i) LOG_INFO(kTarget, "Processing broker message number {}", i);
    guard->reset();
  }
  uninstall();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * burst));
  std::uintmax_t written = 0;  // agent.log and the copies its rotations left
  for (const auto& file : std::filesystem::directory_iterator(folder.path())) written += file.file_size();
  state.SetBytesProcessed(static_cast<std::int64_t>(written));
}
BENCHMARK(BM_LinesThroughQueueToFile)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
