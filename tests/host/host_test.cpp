// The session's host: what it holds when it is made.

#include "host/host.h"

#include <gtest/gtest.h>

#include "host/system_facts.h"
#include "temp_dir.h"

namespace vekagent::host {
namespace {

TEST(Host, ReadsItsCollectorOnceAndKnowsNothingOfTheCloudYet) {
  testing::TempDir root;
  std::filesystem::create_directories(root.path() / "proc");
  testing::write_file(root.path() / "proc/loadavg", "0.25 0.50 0.75 1/1 1\n");
  const Host host(HostSources{.system_root = root.path()});
  EXPECT_EQ(host.collector.snapshot().load_five, 0.50);
  EXPECT_EQ(host.ignored_gpu_vendors, (std::set<std::string>{"(Standard display types)", "Cirrus Logic"}));
  EXPECT_EQ(host.dns_name, std::nullopt);
  EXPECT_EQ(host.kiv_info, std::nullopt);
  EXPECT_EQ(host.sources().system_root, root.path());
}

}  // namespace
}  // namespace vekagent::host
