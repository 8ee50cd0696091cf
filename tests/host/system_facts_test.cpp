/*
 * Checks that system_facts turns a SystemInfoCollector snapshot into SystemFacts, using a
 * temporary folder laid out like a system root so the collector reads the fixture text written
 * under it. FixtureTree writes files under that root; a collector is built on the root, its
 * snapshot is taken, and system_facts converts the snapshot. Memory figures given in kB come out
 * in units of 1000 bytes and are cut, not rounded. Contradictory figures clamp to zero, absent
 * files give default facts, and the files are read again only when refresh is called.
 */
#include "host/system_facts.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace vekagent::host {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// A root folder holding the system files the collector reads.
class FixtureTree {
 public:
  // Creates the parent folders first, so a nested path such as "proc/sys/kernel/osrelease" takes
  // one call. Returning *this lets calls chain. Writing a path again replaces its text, which the
  // refresh test relies on.
  FixtureTree& file(const std::string& relative, std::string_view text) {
    fs::create_directories((dir_ / relative).parent_path());
    write_file(dir_ / relative, text);
    return *this;
  }
  const fs::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// Four processor blocks share one physical id and only two core ids, which gives 4 logical
// processors and 2 physical cores. The second block names another vendor and model, yet the
// expected facts keep the first block's, so only the first processor's vendor and brand are
// reported.
constexpr std::string_view kTwoCoresFourThreads =
    "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n"
    "physical id\t: 0\ncore id\t\t: 0\n\n"
    "processor\t: 1\nvendor_id\t: OtherVendor\nmodel name\t: Other\nphysical id\t: 0\ncore id\t\t: 1\n\n"
    "processor\t: 2\nphysical id\t: 0\ncore id\t\t: 0\n\n"
    "processor\t: 3\nphysical id\t: 0\ncore id\t\t: 1\n";

TEST(SystemFacts, ReadsTheFixtureTreeInUnitsOf1000Bytes) {
  FixtureTree tree;
  tree.file("proc/meminfo",
            "MemTotal:        16318412 kB\nMemFree:          1000000 kB\nMemAvailable:    12000000 kB\n"
            "SwapTotal:        2097148 kB\nSwapFree:         1048576 kB\n")
      .file("proc/cpuinfo", kTwoCoresFourThreads)
      .file("proc/loadavg", "0.52 1.50 2.25 1/1234 5678\n")
      .file("proc/sys/kernel/osrelease", "6.1.0-13-amd64\n");
  // The collector reads the files when it is built; snapshot gives what was read then.
  const platform::SystemInfoCollector collector(tree.root());
  // Worked numbers: used memory is total minus MemAvailable, 12000000 * 1024 / 1000 = 12288000.
  // Swap total 2097148 * 1024 / 1000 = 2147479.55 is cut to 2147479. version_and_build is the
  // release's leading number followed by the whole release text in brackets.
  EXPECT_EQ(system_facts(collector.snapshot()),
            (SystemFacts{.build_number = "6.1.0-13-amd64",
                         .version_and_build = "6 (6.1.0-13-amd64)",
                         .total_memory = 16710053,  // 16318412 * 1024 / 1000
                         .used_memory = 16710053 - 12288000,
                         .total_swap = 2147479,
                         .used_swap = 1073737,  // (2097148 - 1048576) * 1024 / 1000
                         .processor_vendor = "GenuineIntel",
                         .processor_brand = "Intel(R) Xeon(R) CPU @ 2.20GHz",
                         .logical_processors = 4,
                         .physical_cores = 2,
                         .load_one = 0.52,
                         .load_five = 1.50,
                         .load_fifteen = 2.25}));
}

// Used figures are clamped at zero instead of wrapping around as unsigned values. Totals are kept
// as written, so 8000000 kB of swap gives 8192000 even though it exceeds the memory total.
TEST(SystemFacts, ContradictoryFiguresGiveZeroInsteadOfWrappingAround) {
  FixtureTree tree;
  // More available than total, more free swap than swap, and more swap than memory.
  tree.file("proc/meminfo",
            "MemTotal: 1000 kB\nMemAvailable: 5000 kB\nSwapTotal: 8000000 kB\nSwapFree: 9000000 kB\n");
  const SystemFacts facts = system_facts(platform::SystemInfoCollector(tree.root()).snapshot());
  EXPECT_EQ(facts.total_memory, 1024u);
  EXPECT_EQ(facts.used_memory, 0u);
  EXPECT_EQ(facts.total_swap, 8192000u);
  EXPECT_EQ(facts.used_swap, 0u);
}

// With no files at all, every field keeps its default except version_and_build, which still gets
// the leading number 0 and an empty release in brackets.
TEST(SystemFacts, AnEmptyTreeGivesEmptyFactsWithoutFailing) {
  FixtureTree tree;
  SystemFacts nothing_known;
  nothing_known.version_and_build = "0 ()";
  EXPECT_EQ(system_facts(platform::SystemInfoCollector(tree.root()).snapshot()), nothing_known);
}

// One processor without a core id makes the physical count nullopt rather than a partial count.
// The brand stays empty even though the second block has a model name, because only the first
// block is read for it. A release that does not start with a number gives the leading number 0.
TEST(SystemFacts, PhysicalCoresAreAbsentWhenAProcessorDoesNotTellItsCore) {
  FixtureTree tree;
  tree.file("proc/cpuinfo", "processor : 0\nphysical id : 0\ncore id : 0\n\nprocessor : 1\nmodel name : ARMv8\n")
      .file("proc/sys/kernel/osrelease", "not-a-number\n");
  const SystemFacts facts = system_facts(platform::SystemInfoCollector(tree.root()).snapshot());
  EXPECT_EQ(facts.logical_processors, 2u);
  EXPECT_EQ(facts.physical_cores, std::nullopt);
  EXPECT_EQ(facts.processor_brand, "");
  EXPECT_EQ(facts.version_and_build, "0 (not-a-number)");
}

// The file is replaced after the collector is built but before any snapshot, and the first
// snapshot still shows 1.0. The new 4.0 and 6.0 appear only after refresh.
TEST(SystemFacts, RefreshReadsTheFilesAgain) {
  FixtureTree tree;
  tree.file("proc/loadavg", "1.00 2.00 3.00 1/1 1\n");
  platform::SystemInfoCollector collector(tree.root());
  tree.file("proc/loadavg", "4.00 5.00 6.00 1/1 1\n");
  EXPECT_EQ(collector.snapshot().load_one, 1.0);
  collector.refresh();
  EXPECT_EQ(collector.snapshot().load_one, 4.0);
  EXPECT_EQ(collector.snapshot().load_fifteen, 6.0);
}

}  // namespace
}  // namespace vekagent::host
