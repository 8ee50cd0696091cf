// The system-information collector reading a fixture tree of the system files.

#include "platform/system_info.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace vekagent::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// A root folder holding the system files the collector reads.
class FixtureTree {
 public:
  // Creates any missing parent folders first, so nested paths need no setup. Returns *this so
  // calls chain.
  FixtureTree& file(const std::string& relative, std::string_view text) {
    fs::create_directories((dir_ / relative).parent_path());
    write_file(dir_ / relative, text);
    return *this;
  }
  const fs::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// Four processor blocks whose (physical id, core id) pairs are only (0,0) and (0,1): four logical
// processors, two physical cores. The second block's vendor and model name differ, and the
// expected snapshot takes the first block's.
constexpr std::string_view kTwoCoresFourThreads =
    "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n"
    "physical id\t: 0\ncore id\t\t: 0\n\n"
    "processor\t: 1\nvendor_id\t: OtherVendor\nmodel name\t: Other\nphysical id\t: 0\ncore id\t\t: 1\n\n"
    "processor\t: 2\nphysical id\t: 0\ncore id\t\t: 0\n\n"
    "processor\t: 3\nphysical id\t: 0\ncore id\t\t: 1\n";

TEST(SystemInfoCollector, ReadsTheFixtureTreeWithMemoryInBytes) {
  FixtureTree tree;
  tree.file("proc/meminfo",
            "MemTotal:        16318412 kB\nMemFree:          1000000 kB\nMemAvailable:    12000000 kB\n"
            "SwapTotal:        2097148 kB\nSwapFree:         1048576 kB\n")
      .file("proc/cpuinfo", kTwoCoresFourThreads)
      .file("proc/loadavg", "0.52 1.50 2.25 1/1234 5678\n")
      .file("proc/sys/kernel/osrelease", "6.1.0-13-amd64\n");
  const SystemInfoCollector collector(tree.root());
  // kB values become bytes by ×1024, e.g. 16318412 kB is 16710053888 bytes. Used swap is SwapTotal
  // − SwapFree: (2097148 − 1048576) × 1024 = 1073737728. MemFree does not appear; available memory
  // comes from MemAvailable, and the major version is the leading 6 of the kernel release.
  EXPECT_EQ(collector.snapshot(), (SystemSnapshot{.total_memory_bytes = 16318412ULL * 1024,
                                                  .available_memory_bytes = 12000000ULL * 1024,
                                                  .total_swap_bytes = 2097148ULL * 1024,
                                                  .used_swap_bytes = (2097148ULL - 1048576) * 1024,
                                                  .processor_vendor = "GenuineIntel",
                                                  .processor_brand = "Intel(R) Xeon(R) CPU @ 2.20GHz",
                                                  .logical_processors = 4,
                                                  .physical_cores = 2,
                                                  .load_one = 0.52,
                                                  .load_five = 1.50,
                                                  .load_fifteen = 2.25,
                                                  .build_number = "6.1.0-13-amd64",
                                                  .major_version = 6}));
}

TEST(SystemInfoCollector, MoreFreeSwapThanSwapIsNoneUsedInsteadOfWrappingAround) {
  FixtureTree tree;
  // SwapFree above SwapTotal would give an enormous unsigned difference, so used swap is clamped
  // to 0.
  tree.file("proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 5000 kB\nSwapTotal: 8000000 kB\nSwapFree: 9000000 kB\n");
  const SystemSnapshot snapshot = SystemInfoCollector(tree.root()).snapshot();
  EXPECT_EQ(snapshot.total_swap_bytes, 8000000ULL * 1024);
  EXPECT_EQ(snapshot.used_swap_bytes, 0u);
}

TEST(SystemInfoCollector, AnEmptyTreeGivesAnEmptySnapshotWithoutFailing) {
  FixtureTree tree;
  // Missing files are no error: every field keeps its default.
  EXPECT_EQ(SystemInfoCollector(tree.root()).snapshot(), SystemSnapshot{});
}

TEST(SystemInfoCollector, PhysicalCoresAreAbsentWhenAProcessorDoesNotTellItsCore) {
  FixtureTree tree;
  // The second processor has no physical or core id, so cores are not counted. The brand stays
  // empty because the first block has no model name, despite ARMv8 in the second. A release
  // without a leading number gives major version 0 but is kept as the build number.
  tree.file("proc/cpuinfo", "processor : 0\nphysical id : 0\ncore id : 0\n\nprocessor : 1\nmodel name : ARMv8\n")
      .file("proc/sys/kernel/osrelease", "not-a-number\n");
  const SystemSnapshot snapshot = SystemInfoCollector(tree.root()).snapshot();
  EXPECT_EQ(snapshot.logical_processors, 2u);
  EXPECT_EQ(snapshot.physical_cores, std::nullopt);
  EXPECT_EQ(snapshot.processor_brand, "");
  EXPECT_EQ(snapshot.build_number, "not-a-number");
  EXPECT_EQ(snapshot.major_version, 0u);
}

TEST(SystemInfoCollector, RefreshReadsTheFilesAgain) {
  FixtureTree tree;
  tree.file("proc/loadavg", "1.00 2.00 3.00 1/1 1\n");
  SystemInfoCollector collector(tree.root());
  // Rewritten after construction: snapshot keeps returning the constructor's reading until refresh
  // reads the files again.
  tree.file("proc/loadavg", "4.00 5.00 6.00 1/1 1\n");
  EXPECT_EQ(collector.snapshot().load_one, 1.0);
  collector.refresh();
  EXPECT_EQ(collector.snapshot().load_one, 4.0);
  EXPECT_EQ(collector.snapshot().load_fifteen, 6.0);
}

}  // namespace
}  // namespace vekagent::platform
