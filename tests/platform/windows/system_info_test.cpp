// The system-information collector on Windows, reading the machine that runs the tests: figures
// that hold on any host, and the release that the Windows 10 prefix of the test runs records.

#include "platform/system_info.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace vekagent::platform {
namespace {

TEST(SystemInfoCollectorOnWindows, ReadsPlausibleFigures) {
  const SystemSnapshot facts = SystemInfoCollector().snapshot();
  EXPECT_GT(facts.available_memory_bytes, 0u);
  EXPECT_GE(facts.total_memory_bytes, facts.available_memory_bytes);
  EXPECT_LE(facts.used_swap_bytes, facts.total_swap_bytes);
  EXPECT_GE(facts.logical_processors, 1u);
  ASSERT_TRUE(facts.physical_cores);
  EXPECT_GE(*facts.physical_cores, 1u);
  EXPECT_LE(*facts.physical_cores, facts.logical_processors);
  EXPECT_EQ(facts.processor_vendor.size(), 12u);  // CPUID's three registers of four letters
  EXPECT_FALSE(facts.processor_brand.empty());
  EXPECT_EQ(facts.processor_brand.find('\0'), std::string::npos);
  EXPECT_EQ(facts.load_one, 0);
  EXPECT_EQ(facts.load_five, 0);
  EXPECT_EQ(facts.load_fifteen, 0);
}

TEST(SystemInfoCollectorOnWindows, ReadsTheReleaseFromTheRegistry) {
  const SystemSnapshot facts = SystemInfoCollector().snapshot();
  ASSERT_TRUE(facts.build_number);
  EXPECT_FALSE(facts.build_number->empty());
  EXPECT_TRUE(std::ranges::all_of(*facts.build_number, [](char c) { return c >= '0' && c <= '9'; }))
      << *facts.build_number;
  EXPECT_EQ(facts.major_version, 10u);
}

}  // namespace
}  // namespace vekagent::platform
