// The server record made from the host's facts: memory in the broker's unit, the operating
// system's name, the processors and the endpoint that stands for the server.

#include "broker/server_report.h"

#include <gtest/gtest.h>

namespace vekagent::broker {
namespace {

// Every case uses the same description, with no tags and no endpoints unless given, so only the
// host facts vary.
VekServer server_of(host::HostFacts facts, std::optional<std::vector<vek::Endpoint>> endpoints = std::nullopt) {
  return to_vek_server(std::move(facts), ServerDescription{.server_id = "server-1",
                                                          .tool_version = vek::Version{2021, 0, 11123},
                                                          .endpoints = std::move(endpoints),
                                                          .tags = {}});
}

// Each byte count is divided by 1000, rounded down, then multiplied by 1024. For example, 16318412
// × 1024 = 16710053888 bytes gives 16710053, which is written as 16710053 × 1024. Used memory is
// total minus available, each converted first; available converts exactly to 12288000.
TEST(ToVekServer, MemoryIsWholeThousandsOfBytesTimes1024) {
  host::HostFacts facts;
  facts.system.total_memory_bytes = 16318412ULL * 1024;
  facts.system.available_memory_bytes = 12000000ULL * 1024;
  facts.system.total_swap_bytes = 2097148ULL * 1024;
  facts.system.used_swap_bytes = (2097148ULL - 1048576) * 1024;
  const VekSystem system = *server_of(facts).vek_host->system;
  EXPECT_EQ(system.total_memory, std::to_string(16710053ULL * 1024));  // 16318412 * 1024 / 1000, rounded down
  EXPECT_EQ(system.used_memory, std::to_string((16710053ULL - 12288000) * 1024));
  EXPECT_EQ(system.total_swap, std::to_string(2147479ULL * 1024));
  EXPECT_EQ(system.used_swap, std::to_string(1073737ULL * 1024));  // (2097148 - 1048576) * 1024 / 1000
}

// When available exceeds total, used memory is "0". Total 1024000 bytes converts to 1024, giving
// 1024 × 1024.
TEST(ToVekServer, MoreAvailableThanTotalMemoryIsNoneUsedInsteadOfWrappingAround) {
  host::HostFacts facts;
  facts.system.total_memory_bytes = 1000ULL * 1024;
  facts.system.available_memory_bytes = 5000ULL * 1024;
  const VekSystem system = *server_of(facts).vek_host->system;
  EXPECT_EQ(system.total_memory, std::to_string(1024ULL * 1024));
  EXPECT_EQ(system.used_memory, "0");
}

// Default facts give major version 0 and an empty build, producing "0 ()". A build that is not a
// number still goes into the parentheses unchanged.
TEST(ToVekServer, TheOperatingSystemsNameIsItsMajorVersionAndBuild) {
  host::HostFacts facts;
  EXPECT_EQ(server_of(facts).vek_host->system->os_name, "0 ()");
  EXPECT_EQ(server_of(facts).vek_host->system->os_build_number, std::nullopt);
  facts.system.build_number = "not-a-number";
  EXPECT_EQ(server_of(facts).vek_host->system->os_name, "0 (not-a-number)");
  facts.system.build_number = "17763";
  facts.system.major_version = 10;
  EXPECT_EQ(server_of(facts).vek_host->system->os_name, "10 (17763)");
}

// An absent GPU list stays absent and an empty one stays an empty list. Each GPU's vendor and
// model are copied, with its load left absent.
TEST(ToVekServer, ReportedGpusAreAbsentOnlyWhenTheQueryFailed) {
  host::HostFacts facts;
  EXPECT_EQ(server_of(facts).vek_host->gpus, std::nullopt);
  facts.gpus = std::vector<host::GpuData>{};
  EXPECT_EQ(server_of(facts).vek_host->gpus, std::vector<VekGpu>{});
  facts.gpus = std::vector<host::GpuData>{{"NVIDIA", "Tesla T4"}};
  EXPECT_EQ(server_of(facts).vek_host->gpus, (std::vector<VekGpu>{{std::nullopt, "Tesla T4", "NVIDIA"}}));
}

}  // namespace
}  // namespace vekagent::broker
