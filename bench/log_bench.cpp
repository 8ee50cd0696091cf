// The cost of a log event the maximum level filters out, of formatting a line, and the rate at
// which lines go through the queue into the log file with the writer thread running.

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

// A message of many lines, as the configuration's dump at start is: each line feed is followed
// by an indent.
void BM_FormatLineWithLineBreaks(benchmark::State& state) {
  const Event event{Level::Debug, kTarget,
                    "Config {\n    version: \"1\",\n    agent: AgentConfig {\n"
                    "        broker_host: \"broker.example\",\n        broker_port: 8445,\n        ca_file: None,\n"
                    "        tls_strict: true,\n        software_statement_path: None,\n"
                    "        broker_update_interval: 30s,\n        broker_reconnection_interval: 2s,\n"
                    "        tags_folder: \"/etc/vek/tags\",\n        tags_update_interval: 5s,\n"
                    "        init_folder: \"/var/lib/vek/init\",\n        autorun_folder: \"/var/lib/vek/autorun\",\n"
                    "        vek_root: \"/opt/vek/bin/vek\",\n        max_virtual_sessions: 0,\n"
                    "        max_concurrent_sessions_per_user: 1,\n        resources_cleanup_interval: 30s,\n    },\n"
                    "    log: LogConfig {\n        level: \"debug\",\n        directory: \"/var/log/vek\",\n"
                    "        rotation: \"daily\",\n        max_size: 10485760,\n        rotate: 9,\n    },\n}",
                    std::chrono::system_clock::now(), 1};
  for (auto _ : state) benchmark::DoNotOptimize(format_line(event));
}
BENCHMARK(BM_FormatLineWithLineBreaks);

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
