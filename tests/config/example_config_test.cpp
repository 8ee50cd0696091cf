// The example configuration an installation carries (conf/agent.conf, made for this system): it
// loads, it names every key, and every value it shows, commented out or not, is the default here.

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/path_text.h"
#include "config/config.h"
#include "dirs/dirs.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace vekagent::config {
namespace {

namespace fs = std::filesystem;

// The example with its commented-out settings ("# key = value" lines) given.
std::string uncommented(std::string_view example) {
  std::string text;
  std::istringstream lines{std::string(example)};
  for (std::string line; std::getline(lines, line);) {
    const auto key_end = line.find_first_not_of("abcdefghijklmnopqrstuvwxyz_", 2);
    const bool setting = line.starts_with("# ") && key_end > 2 && line.compare(key_end, 3, " = ") == 0;
    text += (setting ? line.substr(2) : line) + "\n";
  }
  return text;
}

class ExampleConfig : public ::testing::Test {
 protected:
  // The table the agent computes on this system, its account folders (POSIX) in a temporary
  // folder, and the install root as the example names it.
  void SetUp() override {
    env_.set("HOME", utf8_from_path(home_.path()).c_str());
    env_.set("XDG_DATA_HOME", utf8_from_path(home_ / "share").c_str());
    env_.set("XDG_CONFIG_HOME", utf8_from_path(home_ / "config").c_str());
    auto table = dirs::compute_dirs();
    ASSERT_TRUE(table) << table.error().display();
    folders_ = std::move(*table);
    folders_.conf = fs::path("<install root>") / "conf";
  }

  Result<Config, ConfigError> load(const std::string& path) const { return load_config(path, folders_); }
  // A file with only what is required, every other setting left to its default.
  Config defaults() const {
    return *parse_config("version = \"1\"\n[agent]\nbroker_host = \"broker.example.net\"\n[log]\n", folders_);
  }

  testing::TempDir home_;
  testing::ScopedEnv env_;
  dirs::Dirs folders_;
};

TEST_F(ExampleConfig, LoadsWithEveryEffectiveValueTheDefault) {
  const auto example = load(VEK_EXAMPLE_CONFIG);
  ASSERT_TRUE(example) << example.error().display();
  EXPECT_EQ(example->debug(), defaults().debug());
}

TEST_F(ExampleConfig, NamesEveryKeyAndItsCommentedOutValuesAreTheDefaults) {
  const testing::TempDir dir;
  const std::string text = uncommented(testing::read_file(VEK_EXAMPLE_CONFIG));
  testing::write_file(dir / "agent.conf", text);
  const auto config = load(utf8_from_path(dir / "agent.conf"));
  ASSERT_TRUE(config) << config.error().display() << "\n" << text;

  // Every setting given, with the default; the two that have none name some file.
  const auto& agent = config->agent;
  ASSERT_TRUE(agent.ca_file() && agent.software_statement_path()) << agent.debug();
  const auto d = defaults();
  const auto seconds = [](std::chrono::seconds period) { return static_cast<uint64_t>(period.count()); };
  const AgentConfig::Settings every_default{
      .broker_host = d.agent.broker_host(),
      .broker_port = d.agent.broker_port(),
      .ca_file = agent.ca_file(),
      .tls_strict = d.agent.tls_strict(),
      .software_statement_path = agent.software_statement_path(),
      .broker_update_interval = seconds(d.agent.broker_update_interval()),
      .broker_reconnection_interval = seconds(d.agent.broker_reconnection_interval()),
      .tags_folder = utf8_from_path(d.agent.tags_folder()),
      .tags_update_interval = seconds(d.agent.tags_update_interval()),
      .init_folder = utf8_from_path(d.agent.init_folder()),
      .autorun_folder = utf8_from_path(d.agent.autorun_folder()),
      .vek_root = utf8_from_path(d.agent.vek_root()),
      .max_virtual_sessions = d.agent.max_virtual_sessions(),
      .max_concurrent_sessions_per_user = d.agent.max_concurrent_sessions_per_user(),
      .resources_cleanup_interval = seconds(d.agent.resources_cleanup_interval()),
  };
  EXPECT_EQ(agent.settings(), every_default) << agent.debug();
  const LogConfig::Settings every_log_default{.level = d.log.level(),
                                              .directory = utf8_from_path(d.log.directory()),
                                              .rotation = d.log.rotation(),
                                              .max_size = d.log.max_size(),
                                              .rotate = d.log.rotate()};
  EXPECT_EQ(config->log.settings(), every_log_default) << config->log.debug();
}

}  // namespace
}  // namespace vekagent::config
