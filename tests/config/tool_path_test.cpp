// The configured tool must be a program the agent can hand the broker's values to as arguments:
// on Windows a batch file would have the command interpreter read them by rules of its own.

#include "config/tool_path.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "dirs/dirs.h"
#include "platform/paths.h"
#include "temp_dir.h"

namespace vekagent::config {
namespace {

TEST(ToolPath, ABatchFileIsNamedByItsExtensionInAnyLetterCase) {
  const struct {
    std::string_view path;
    bool batch;
  } cases[] = {
      {R"(C:\tools\vek.bat)", true},
      {R"(C:\tools\vek.CMD)", true},
      {"C:/tools/vek.Bat", true},
      {"vek.cmd", true},
      // Windows drops the dots and spaces that end a name.
      {R"(C:\tools\vek.bat.)", true},
      {R"(C:\tools\vek.cmd . )", true},
      {R"(C:\tools\vek.exe)", false},
      {R"(C:\tools\vek)", false},
      {R"(C:\tools\vek.bat\vek.exe)", false},
      {R"(C:\tools\vek.bat.exe)", false},
      {R"(C:\tools\vekbat)", false},
      {R"(C:\tools\.bat\vek)", false},
      {R"(C:\tools\vek.batch)", false},
      {"/opt/tolv/vek/server/bin/vek", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(names_batch_file(c.path), c.batch) << c.path;
}

TEST(ToolPath, ABatchFileIsRefusedWhenTheConfigurationIsLoadedOnWindows) {
  const bool windows = platform::native_path_style() == platform::PathStyle::Windows;
  const std::string folder = windows ? R"(C:\agent)" : "/srv/agent";
  const testing::TempDir dir;
  for (const std::string& tool : std::vector<std::string>{"vek.bat", "vek.Cmd"}) {
    const std::string tool_path = folder + (windows ? "\\" : "/") + tool;
    testing::write_file(dir / "agent.conf",
                        fmt::format("version = '1'\n[log]\n[agent]\nbroker_host = 'h'\ninit_folder = '{0}'\n"
                                    "autorun_folder = '{0}'\nvek_root = '{1}'\n",
                                    folder, tool_path));
    const auto config = load_config((dir / "agent.conf").string(), dirs::Dirs{});
    if (windows) {
      ASSERT_FALSE(config) << tool;
      EXPECT_EQ(config.error().display(), R"(Invalid value provided for vek_root: "C:\\agent\\)" + tool + "\"");
      EXPECT_EQ(config.error().debug(), R"(ParameterInvalidValue("vek_root", "C:\\agent\\)" + tool + "\")");
    } else {
      ASSERT_TRUE(config) << config.error().display();
      EXPECT_EQ(config->agent.vek_root(), "/srv/agent/" + tool);
    }
  }
}

}  // namespace
}  // namespace vekagent::config
