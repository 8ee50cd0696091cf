// The session's host: what it holds when it is made, and the facts a report takes from it.

#include "host/host.h"

#include <gtest/gtest.h>

#include "fake_programs.h"
#include "run_coroutine.h"
#include "temp_dir.h"

namespace vekagent::host {
namespace {

TEST(Host, KnowsNothingOfTheCloudYetAndReadsItsFactsFromItsSources) {
  testing::TempDir root;
  std::filesystem::create_directories(root.path() / "proc");
  testing::write_file(root.path() / "proc/loadavg", "0.25 0.50 0.75 1/1 1\n");
  const platform::Ipv4Entry address{.address = {10, 0, 0, 7}, .netmask = {255, 0, 0, 0}, .broadcast = std::nullopt};
  HostSources sources{.system_root = root.path(),
                      .list_interfaces =
                          [&] { return Result<std::vector<platform::InterfaceAddress>, OsError>({{"eth0", address}}); },
                      .host_name = [] { return std::string("host-a"); }};
  Host host(sources);
  EXPECT_EQ(host.session_facts(), SessionFacts{});
  EXPECT_EQ(host.sources().system_root, root.path());

  const HostFacts identity = host.identify();
  EXPECT_EQ(identity.ip_address, "10.0.0.7");
  EXPECT_EQ(identity.host_name, "host-a");

  testing::FakePrograms fakes;  // PowerShell and quser answer nothing
  const HostFacts facts = testing::run_coroutine(host.read_system(identity));
  EXPECT_EQ(facts.system.load_five, 0.50);
  EXPECT_EQ(facts.host_name, "host-a");
}

}  // namespace
}  // namespace vekagent::host
