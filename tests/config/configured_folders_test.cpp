// Folders and files that the configuration names in any script are the ones the agent uses, on
// every system: the configuration is UTF-8, whatever the system's own code page.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/path_text.h"
#include "config/config.h"
#include "dirs/dirs.h"
#include "platform/paths.h"
#include "temp_dir.h"

namespace vekagent::config {
namespace {

namespace fs = std::filesystem;

// The path the standard makes of UTF-8 text on every system.
fs::path utf8_path(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

TEST(ConfiguredFolders, NamesInAnyScriptAreUsedAsGiven) {
  const bool windows = platform::native_path_style() == platform::PathStyle::Windows;
  const std::string init = windows ? "C:\\Données\\初期化" : "/srv/Données/初期化";
  const std::string autorun = windows ? "D:\\自動\\café" : "/srv/自動/café";
  const std::string tags = windows ? "C:\\Étiquettes" : "/srv/Étiquettes";
  const std::string ca_file = windows ? "C:\\Certificats\\autorité.pem" : "/srv/Certificats/autorité.pem";

  const testing::TempDir dir;
  const fs::path file = dir / path_from_utf8("réglages 設定.conf");
  testing::write_file(file, fmt::format("version = '1'\n[log]\n[agent]\nbroker_host = 'h'\ninit_folder = '{}'\n"
                                        "autorun_folder = '{}'\ntags_folder = '{}'\nca_file = '{}'\n",
                                        init, autorun, tags, ca_file));
  const auto config = load_config(utf8_from_path(file), dirs::Dirs{});
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(config->agent.init_folder(), utf8_path(init));
  EXPECT_EQ(config->agent.autorun_folder(), utf8_path(autorun));
  EXPECT_EQ(config->agent.tags_folder(), utf8_path(tags));
  EXPECT_EQ(config->agent.ca_file(), ca_file);
}

}  // namespace
}  // namespace vekagent::config
