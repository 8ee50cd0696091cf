// The program's locations on Windows: the account's known folders, the fixed data root, and the
// install root found from the executable's path in Windows form.

#include <filesystem>

#include <gtest/gtest.h>

#include "dirs/dirs.h"
#include "platform/folders.h"

namespace vekagent::dirs {
namespace {

namespace fs = std::filesystem;

TEST(InstallRoot, IsTheParentOfTheNearestBinOrLibFolderInWindowsPaths) {
  const struct {
    fs::path executable;
    fs::path conf;
  } cases[] = {
      {R"(C:\Program Files\Tolv\Agent\bin\vek-agent.exe)", R"(C:\Program Files\Tolv\Agent\conf)"},
      {R"(C:\Tolv\bin\agent\lib\vek-agent.exe)", R"(C:\Tolv\bin\agent\conf)"},  // the nearest one decides
      {R"(D:\agent\vek-agent.exe)", R"(D:\conf)"},
      {R"(C:\vek-agent.exe)", R"(C:\conf)"},
  };
  for (const auto& c : cases) EXPECT_EQ(install_root_of(c.executable, "conf"), c.conf) << c.executable;
}

// The cache folder is the account's local application data folder's own, made at start-up; the
// log, init and autorun folders lie under the fixed root in ProgramData.
TEST(ComputeDirs, TakesTheKnownFoldersAndTheProgramDataRootAndMakesTheCacheFolder) {
  const auto known = platform::known_folders();
  ASSERT_TRUE(known);
  const auto table = compute_dirs();
  ASSERT_TRUE(table) << table.error().display();
  const auto executable = platform::current_executable_path();
  ASSERT_TRUE(executable);

  const fs::path root = R"(C:\ProgramData\Tolv\VEKDaridudAzudiviDuzav)";
  EXPECT_EQ(*table, (Dirs{
                        .cache = known->local_app_data / "VEKDaridudAzudiviDuzav",
                        .conf = install_root_of(*executable, "conf"),
                        .scripts = install_root_of(*executable, "scripts"),
                        .log = root / "log",
                        .init = root / "init",
                        .autorun = root / "autorun",
                        .autorun_mapping = root / "var" / "autorun-mapping",
                        .vek_cli = R"(C:\Program Files\Tolv\VEK\Server\bin\vek)",
                    }));
  EXPECT_TRUE(fs::is_directory(table->cache));
  EXPECT_EQ(table->cache_file_path("credentials.toml"), table->cache / "credentials.toml");
}

}  // namespace
}  // namespace vekagent::dirs
