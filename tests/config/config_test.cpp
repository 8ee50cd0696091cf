/*
 * Tests the agent's TOML configuration: parse_config on a text with a folder table, load_config on
 * a file path, the effective values AgentConfig and LogConfig answer, their debug texts, and the
 * exact messages for refused input. Each Settings keeps what the file wrote. The accessors add
 * defaults from the folder table and normalise values, such as lower-casing the log level and
 * turning any negative session limit into -1. load_config also refuses relative init and autorun
 * folders and some zero periods that parse_config accepts.
 */
#include "config/config.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dirs/dirs.h"
#include "temp_dir.h"

namespace vekagent::config {
namespace {

namespace fs = std::filesystem;
using vekagent::testing::TempDir;
using vekagent::testing::write_file;

// The folder table the records are read with: every folder a different one, so that a default
// taken from the wrong folder shows.
const dirs::Dirs& folders() {
  // vek_root defaults to vek_cli, and tags_folder defaults to conf joined with tags.
  static const dirs::Dirs table{.cache = "/test/cache",
                                .conf = "/test/conf",
                                .scripts = "/test/scripts",
                                .log = "/test/log",
                                .init = "/test/init",
                                .autorun = "/test/autorun",
                                .autorun_mapping = "/test/autorun-mapping",
                                .vek_cli = "/test/bin/vek"};
  return table;
}

// Returns the error's display text, or a fixed phrase on success, so a case that should have
// failed shows a readable mismatch.
std::string error_of(std::string_view text) {
  const auto config = parse_config(text, folders());
  return config ? "read without error" : config.error().display();
}

// A parse failure is reported through EXPECT but still returns empty Settings, so the calling loop
// goes on to the next document.
AgentConfig::Settings agent_of(std::string_view text) {
  const auto config = parse_config(text, folders());
  EXPECT_TRUE(config) << text << "\n" << config.error().display();
  return config ? config->agent.settings() : AgentConfig::Settings{};
}

TEST(ParseConfig, AFileWithOnlyTheRequiredKeysTakesEveryDefault) {
  // Only version, agent.broker_host and a log table, even an empty one, are required.
  const auto config = parse_config("version = \"1\"\n[agent]\nbroker_host = \"broker\"\n[log]\n", folders());
  ASSERT_TRUE(config) << config.error().display();
  const auto& agent = config->agent;
  EXPECT_EQ(agent.broker_host(), "broker");
  EXPECT_EQ(agent.broker_port(), 8445);
  EXPECT_EQ(agent.ca_file(), std::nullopt);
  EXPECT_TRUE(agent.tls_strict());
  EXPECT_EQ(agent.software_statement_path(), std::nullopt);
  EXPECT_EQ(agent.broker_update_interval(), std::chrono::seconds(30));
  EXPECT_EQ(agent.broker_reconnection_interval(), std::chrono::seconds(2));
  EXPECT_EQ(agent.tags_folder(), folders().conf / "tags");
  EXPECT_EQ(agent.tags_update_interval(), std::chrono::seconds(5));
  EXPECT_EQ(agent.init_folder(), folders().init);
  EXPECT_EQ(agent.autorun_folder(), folders().autorun);
  EXPECT_EQ(agent.vek_root(), folders().vek_cli);
  EXPECT_EQ(agent.max_virtual_sessions(), 0);
  EXPECT_EQ(agent.max_concurrent_sessions_per_user(), 1);
  EXPECT_EQ(agent.resources_cleanup_interval(), std::chrono::seconds(30));
  EXPECT_EQ(config->log.level(), "info");
  EXPECT_EQ(config->log.directory(), folders().log);
  EXPECT_EQ(config->log.rotation(), "daily");
  EXPECT_EQ(config->log.max_size(), 10485760u);
  EXPECT_EQ(config->log.rotate(), 9u);

  // The debug text shows effective values: None for unset options, intervals with a unit suffix
  // and paths in quotes.
  EXPECT_EQ(config->debug(),
            fmt::format("Config {{ version: \"1\", agent: AgentConfig {{ broker_host: \"broker\", broker_port: 8445, "
                        "ca_file: None, tls_strict: true, software_statement_path: None, broker_update_interval: 30s, "
                        "broker_reconnection_interval: 2s, tags_folder: \"{}/tags\", tags_update_interval: 5s, "
                        "init_folder: \"{}\", autorun_folder: \"{}\", vek_root: \"{}\", max_virtual_sessions: 0, "
                        "max_concurrent_sessions_per_user: 1, resources_cleanup_interval: 30s }}, "
                        "log: LogConfig {{ level: \"info\", directory: \"{}\", rotation: \"daily\", "
                        "max_size: 10485760, rotate: 9 }} }}",
                        folders().conf.string(), folders().init.string(), folders().autorun.string(),
                        folders().vek_cli.string(), folders().log.string()));
}

TEST(ParseConfig, KeepsEverySettingAsWrittenAndAnswersItsEffectiveValue) {
  const auto config = parse_config(R"(
version = "2\\x"
[agent]
broker_host = "b\"h"
broker_port = 65535
ca_file = "C:\\ca.pem"
tls_strict = false
software_statement_path = "/s"
broker_update_interval = 0
broker_reconnection_interval = 0
tags_folder = "tags"
tags_update_interval = 9223372036854775807
init_folder = "/i"
autorun_folder = "/a"
vek_root = "/v"
max_virtual_sessions = 5
max_concurrent_sessions_per_user = -7
resources_cleanup_interval = 1
[log]
level = "DEBUG"
directory = "logs"
rotation = "Hourly"
max_size = 0
rotate = 0
)", folders());
  ASSERT_TRUE(config) << config.error().display();
  // settings() returns the values as written, including 0 intervals, a relative tags folder and
  // the largest signed 64-bit interval.
  EXPECT_EQ(config->agent.settings(), (AgentConfig::Settings{"b\"h", 65535, "C:\\ca.pem", false, "/s", 0, 0, "tags",
                                                             9223372036854775807, "/i", "/a", "/v", 5, -7, 1}));
  EXPECT_EQ(config->log.settings(), (LogConfig::Settings{"DEBUG", "logs", "Hourly", 0, 0}));
  EXPECT_EQ(config->agent.tags_folder(), fs::path("tags"));
  // The accessors differ from settings(): 5 virtual sessions answers 0, a limit of -7 answers -1,
  // and the level and rotation are lower-cased.
  EXPECT_EQ(config->agent.max_virtual_sessions(), 0);
  EXPECT_EQ(config->agent.max_concurrent_sessions_per_user(), -1);
  EXPECT_EQ(config->log.level(), "debug");
  EXPECT_EQ(config->log.rotation(), "hourly");
  EXPECT_EQ(config->log.directory(), fs::path("logs"));
  // A zero interval prints as 0ns while non-zero ones print in seconds. The debug text shows
  // effective values, not the written ones.
  EXPECT_EQ(config->debug(),
            R"(Config { version: "2\\x", agent: AgentConfig { broker_host: "b\"h", broker_port: 65535, )"
            R"(ca_file: Some("C:\\ca.pem"), tls_strict: false, software_statement_path: Some("/s"), )"
            R"(broker_update_interval: 0ns, broker_reconnection_interval: 0ns, tags_folder: "tags", )"
            R"(tags_update_interval: 9223372036854775807s, init_folder: "/i", autorun_folder: "/a", vek_root: "/v", )"
            R"(max_virtual_sessions: 0, max_concurrent_sessions_per_user: -1, resources_cleanup_interval: 1s }, )"
            R"(log: LogConfig { level: "debug", directory: "logs", rotation: "hourly", max_size: 0, rotate: 0 } })");
}

TEST(AgentConfig, AnswersTheSessionLimitAndSaturatesHugeIntervals) {
  const struct {
    std::optional<int32_t> configured;
    int32_t effective;
  } limits[] = {{std::nullopt, 1}, {-7, -1}, {-1, -1}, {0, 0}, {3, 3}};
  for (const auto& c : limits) {
    // Only the session limit is set in Settings; the other fields keep their defaults.
    const AgentConfig agent({.max_concurrent_sessions_per_user = c.configured}, folders());
    EXPECT_EQ(agent.max_concurrent_sessions_per_user(), c.effective);
  }
  // UINT64_MAX seconds does not fit the signed count of std::chrono::seconds, so the interval
  // saturates at seconds::max() instead of wrapping.
  EXPECT_EQ(AgentConfig({.broker_update_interval = UINT64_MAX}, folders()).broker_update_interval(),
            std::chrono::seconds::max());
}

TEST(ParseConfig, ReadsTheTablesInEveryForm) {
  const AgentConfig::Settings expected{.broker_host = "h", .broker_port = 1, .tls_strict = false};
  // The same agent table is written as a standard table, an inline table, dotted keys, after three
  // leading bytes, and among unknown keys and tables. Broker_Host is ignored as an unknown key,
  // since field names are case-sensitive.
  const std::string_view documents[] = {
      "version = '1'\n[agent]\nbroker_host = 'h'\nbroker_port = 1\ntls_strict = false\n[log]\n",
      "version = '1'\nagent = { broker_host = 'h', broker_port = 1, tls_strict = false }\nlog = {}\n",
      "version = '1'\nagent.broker_host = 'h'\nagent.broker_port = 1\nagent.tls_strict = false\n[log]\n",
      "\xEF\xBB\xBFversion = '1'\n[agent]\nbroker_host = 'h'\nbroker_port = 1\ntls_strict = false\n[log]\n",
      "version = '1'\nlog = {}\n[agent]\nBroker_Host = 1\nbroker_host = 'h'\nbroker_port = 1\ntls_strict = false\n"
      "extra = { deep = [1, 2] }\n[extra]\nx = 1\n",
  };
  for (const auto document : documents) EXPECT_EQ(agent_of(document), expected) << document;

  // An array fills the fields in declaration order and must hold exactly 15 elements, as the
  // refusal cases show.
  EXPECT_EQ(agent_of("version = '1'\nlog = {}\nagent = ['h', 2, 'c', true, 's', 3, 4, 't', 5, '/i', '/a', 'v', 6, 7, 8]\n"),
            (AgentConfig::Settings{"h", 2, "c", true, "s", 3, 4, "t", 5, "/i", "/a", "v", 6, 7, 8}));

  const auto log =
      parse_config("version = '1'\nagent.broker_host = 'h'\nlog = ['warn', 'C:\\logs', 'hourly', 1048576, 3]\n",
                   folders());
  ASSERT_TRUE(log) << log.error().display();
  EXPECT_EQ(log->log.settings(), (LogConfig::Settings{"warn", "C:\\logs", "hourly", 1048576, 3}));

  // A date-time for log is accepted and gives empty log settings. The same value for agent is
  // refused for lacking broker_host.
  const auto date_time_log =
      parse_config("version = '1'\nagent.broker_host = 'h'\nlog = 1979-05-27T07:32:00Z\n", folders());
  ASSERT_TRUE(date_time_log) << date_time_log.error().display();
  EXPECT_EQ(date_time_log->log.settings(), LogConfig::Settings{});
}

TEST(ParseConfig, RefusesWhatDoesNotFitWithTheReadersMessage) {
  const struct {
    std::string_view document;
    std::string_view error;
  } cases[] = {
      // The top level.
      {"version = '1'\n[agent]\nbroker_host = 'h'\n", "missing field `log`"},
      {"", "missing field `version`"},
      {"[agent]\n[log]\n", "missing field `broker_host` for key `agent` at line 1 column 1"},
      {"version = 1\n", "invalid type: integer `1`, expected a string for key `version` at line 1 column 11"},
      // The agent table.
      {"version = '1'\n[log]\n[agent]\nBroker_host = 'h'\n",
       "missing field `broker_host` for key `agent` at line 3 column 1"},
      {"version = '1'\n[log]\n[agent]\nbroker_host = 'h'\nbroker_port = 1\nbroker_port = 1\n",
       "duplicate field `broker_port` at line 6 column 15"},
      {"version = '1'\n[log]\n[agent]\nbroker_host = 'h'\nbroker_port = 1\nbroker_port = 'x'\n",
       "duplicate field `broker_port` at line 6 column 15"},
      {"version = '1'\n[log]\n[agent]\nbroker_host = 'h'\nbroker_port = 65536\n",
       "invalid value: integer `65536`, expected u16 for key `agent.broker_port` at line 5 column 15"},
      {"version = '1'\n[log]\n[agent]\nbroker_host = 'h'\nbroker_port = -1\n",
       "invalid value: integer `-1`, expected u16 for key `agent.broker_port` at line 5 column 15"},
      {"version = '1'\n[log]\n[agent]\nbroker_host = 'h'\nbroker_port = '8445'\n",
       "invalid type: string \"8445\", expected u16 for key `agent.broker_port` at line 5 column 15"},
      {"version = '1'\n[log]\n[agent]\nbroker_host = 'h'\ntls_strict = 'false'\n",
       "invalid type: string \"false\", expected a boolean for key `agent.tls_strict` at line 5 column 14"},
      {"version = '1'\n[log]\n[agent]\nbroker_host = 'h'\nmax_concurrent_sessions_per_user = 2147483648\n",
       "invalid value: integer `2147483648`, expected i32 for key `agent.max_concurrent_sessions_per_user` at line 5 "
       "column 36"},
      {"version = '1'\n[log]\n[agent]\nbroker_host = 'h'\nmax_virtual_sessions = '5'\n",
       "invalid type: string \"5\", expected i32 for key `agent.max_virtual_sessions` at line 5 column 24"},
      {"version = '1'\n[log]\n[agent]\nbroker_host = 'h'\nbroker_update_interval = -1\n",
       "invalid value: integer `-1`, expected u64 for key `agent.broker_update_interval` at line 5 column 26"},
      {"version = '1'\n[log]\n[agent]\nbroker_host = 'h'\nbroker_update_interval = 1.5\n",
       "invalid type: floating point `1.5`, expected u64 for key `agent.broker_update_interval` at line 5 column 26"},
      {"version = '1'\n[log]\n[agent]\nbroker_host = 'h'\ntags_folder = 7\n",
       "invalid type: integer `7`, expected a string for key `agent.tags_folder` at line 5 column 15"},
      // A failure before a repeated key comes first.
      {"version = '1'\n[log]\n[agent]\nbroker_host = 'h'\nbroker_port = 'x'\ntls_strict = true\ntls_strict = true\n",
       "invalid type: string \"x\", expected u16 for key `agent.broker_port` at line 5 column 15"},
      {"version = 1\n[log]\n[log]\n", "invalid type: integer `1`, expected a string for key `version` at line 1 column 11"},
      {"version = '1'\nlog = {}\nagent = ['h', 2, 'c', true, 's', 3, 4, 't', 5, '/i', '/a', 'v', 6, 7]\n",
       "invalid length 14, expected struct AgentConfig with 15 elements for key `agent` at line 3 column 9"},
      {"version = '1'\nlog = {}\nagent = ['h', 2, 'c', true, 's', 3, 4, 't', 5, '/i', '/a', 'v', 6, 7, 8, 9]\n",
       "invalid length 16, expected 15 elements in sequence for key `agent` at line 3 column 9"},
      {"version = '1'\nlog = {}\nagent = 5\n",
       "invalid type: integer `5`, expected struct AgentConfig for key `agent` at line 3 column 9"},
      {"version = '1'\nlog = {}\n[[agent]]\nbroker_host = 'h'\n",
       "invalid type: map, expected a string for key `agent[0]` at line 3 column 1"},
      {"version = '1'\nlog = {}\nagent = 1979-05-27T07:32:00Z\n",
       "missing field `broker_host` for key `agent` at line 3 column 9"},
      // The log table.
      {"version = '1'\nagent.broker_host = 'h'\n[log]\nrotate = -1\n",
       "invalid value: integer `-1`, expected usize for key `log.rotate` at line 4 column 10"},
      {"version = '1'\nagent.broker_host = 'h'\n[log]\nmax_size = 1.5\n",
       "invalid type: floating point `1.5`, expected u64 for key `log.max_size` at line 4 column 12"},
      {"version = '1'\nagent.broker_host = 'h'\n[log]\nlevel = 3\n",
       "invalid type: integer `3`, expected a string for key `log.level` at line 4 column 9"},
      {"version = '1'\nagent.broker_host = 'h'\nlog = ['warn', 'C:\\logs', 'hourly', 1048576]\n",
       "invalid length 4, expected struct LogConfig with 5 elements for key `log` at line 3 column 7"},
      {"version = '1'\nagent.broker_host = 'h'\nlog = 'x'\n",
       "invalid type: string \"x\", expected struct LogConfig for key `log` at line 3 column 7"},
      {"version = '1'\nagent.broker_host = 'h'\n[log]\nlevel = 'a'\nlevel = 'b'\n",
       "duplicate field `level` at line 5 column 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.document), c.error) << c.document;
}

// toml++ 3.3.0 has a branch its authors mark unreachable behind a non-ASCII character where the
// grammar allows white space or a bare key; the build in use must refuse such text cleanly.
TEST(ParseConfig, RefusesNonAsciiCharactersWhereWhiteSpaceOrABareKeyMayStand) {
  const struct {
    std::string_view document;
    std::string_view error;
  } cases[] = {
      {"version\xc3\xa9= '1'\n", "Error while parsing key-value pair: expected '=', saw '\xc3\xa9' at line 1 column 8"},
      {"version = '1'\n[log]\n[agent]\nbroker_port = 1\xc2\xa1\n",
       "Error while parsing decimal integer: expected digit, saw '\xc2\xa1' at line 4 column 16"},
      {"version = '1'\xc2\xa1\n", "Error while parsing key-value pair: expected a comment or whitespace, saw '\xc2\xa1' "
                                "at line 1 column 14"},
      {"version\xc2\xa0= '1'\n", "Error while parsing key: expected space or tab, saw '\\u00A0' at line 1 column 8"},
      {"version =\xe2\x80\x83'1'\n",
       "Error while parsing key-value pair: expected space or tab, saw '\\u2003' at line 1 column 10"},
      {"\xc3\xa9 = 1\n",
       "Error while parsing root table: expected keys, tables, whitespace or comments, saw '\xc3\xa9' at line 1 column 1"},
      {"[agent\xc3\xa9]\n", "Error while parsing table header: expected ']', saw '\xc3\xa9' at line 1 column 7"},
      {"[agent]\xc2\xa0\n", "Error while parsing table header: expected space or tab, saw '\\u00A0' at line 1 column 8"},
      {"agent.\xc3\xa9 = 1\n",
       "Error while parsing key: expected bare key starting character or string delimiter, saw '\xc3\xa9' at line 1 "
       "column 7"},
      {"log = { level = 'x'\xc2\xa0}\n",
       "Error while parsing inline table: expected space or tab, saw '\\u00A0' at line 1 column 20"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.document), c.error) << c.document;
}

// Writes agent.conf in a fresh temporary folder. file_with returns its path in the optional form
// load_config takes.
class LoadConfig : public ::testing::Test {
 protected:
  // A valid file with the given `agent` lines.
  std::optional<std::string> file_with(std::string_view agent_lines) {
    write_file(path(), fmt::format("version = '1'\n[log]\n[agent]\nbroker_host = 'h'\n{}", agent_lines));
    return path().string();
  }
  fs::path path() const { return dir / "agent.conf"; }

  TempDir dir;
};

TEST_F(LoadConfig, ReadsTheGivenFile) {
  const auto config =
      load_config(file_with("init_folder = '/srv/init'\nbroker_reconnection_interval = 0\n"), folders());
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(config->agent.init_folder(), fs::path("/srv/init"));
}

TEST_F(LoadConfig, ReportsAFileThatCannotBeRead) {
  // A missing file reports its path with the OS message and code 2.
  const auto missing = load_config(path().string(), folders());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "File I/O Error: " + path().string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(missing.error().debug(), "FileIo(FileIoError { filename: \"" + path().string() +
                                         "\", error: Os { code: 2, kind: NotFound, message: \"No such file or "
                                         "directory\" } })");

  // With no path, load_config reads agent.conf from the conf folder.
  const auto default_file = load_config(std::nullopt, folders());
  ASSERT_FALSE(default_file);
  const auto* file_error = std::get_if<ConfigError::FileIo>(&default_file.error().variant());
  ASSERT_NE(file_error, nullptr);
  EXPECT_EQ(file_error->error.filename, folders().conf / "agent.conf");

  // A file whose bytes are not valid UTF-8 is refused as a file I/O error before any TOML is
  // parsed.
  write_file(path(), "version = 'caf\xe9'\n");
  EXPECT_EQ(load_config(path().string(), folders()).error().display(),
            "File I/O Error: " + path().string() + ": stream did not contain valid UTF-8");
}

TEST_F(LoadConfig, ReportsATextThatDoesNotFit) {
  // Text that reads but does not fit gives a TomlDe error with no key, line or column.
  write_file(path(), "version = '1'\n");
  const auto config = load_config(path().string(), folders());
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().display(), "Failed to de-serialize TOML: missing field `agent`");
  EXPECT_EQ(config.error().debug(),
            R"(TomlDe(TomlError { message: "missing field `agent`", key: None, line: None, column: None }))");
}

TEST_F(LoadConfig, RefusesFoldersThatAreNotAbsoluteAndPeriodsOfZero) {
  const struct {
    std::string_view agent_lines;
    std::string_view error;
  } cases[] = {
      {"init_folder = 'init'\nautorun_folder = 'autorun'\n", R"(Invalid value provided for init_folder: "init")"},
      {"init_folder = '/init'\nautorun_folder = 'autorun'\n", R"(Invalid value provided for autorun_folder: "autorun")"},
      {"init_folder = 'C:init'\n", R"(Invalid value provided for init_folder: "C:init")"},
      {"init_folder = '\\init'\n", R"(Invalid value provided for init_folder: "\\init")"},
      {"init_folder = '\\\\server\\share\\init'\n",
       R"(Invalid value provided for init_folder: "\\\\server\\share\\init")"},
      {"init_folder = ''\n", R"(Invalid value provided for init_folder: "")"},
      {"init_folder = \"it's\"\n", R"(Invalid value provided for init_folder: "it\'s")"},
      // The folders are checked before the periods.
      {"init_folder = 'init'\nbroker_update_interval = 0\n", R"(Invalid value provided for init_folder: "init")"},
      {"broker_update_interval = 0\n", R"(Invalid value provided for broker_update_interval: "0")"},
      {"resources_cleanup_interval = 0\ntags_update_interval = 0\n",
       R"(Invalid value provided for tags_update_interval: "0")"},
      {"resources_cleanup_interval = 0\n", R"(Invalid value provided for resources_cleanup_interval: "0")"},
  };
  for (const auto& c : cases) {
    const auto config = load_config(file_with(c.agent_lines), folders());
    ASSERT_FALSE(config) << c.agent_lines;
    EXPECT_EQ(config.error().display(), c.error);
  }
  // debug() names the parameter and the raw value as two quoted strings.
  EXPECT_EQ(load_config(file_with("autorun_folder = 'a\\b'\n"), folders()).error().debug(),
            R"(ParameterInvalidValue("autorun_folder", "a\\b"))");
}

TEST(ConfigError, ShowsTheVariantsNoLoadingProduces) {
  // The Io and TomlSer variants are built directly, as no loading in these tests produces them.
  const ConfigError io(ConfigError::Io{OsError::from_kind(ErrorKind::TimedOut)});
  EXPECT_EQ(io.display(), "I/O Error: timed out");
  EXPECT_EQ(io.debug(), "Io(Kind(TimedOut))");
  const ConfigError ser(ConfigError::TomlSer{TomlWriteError("bad")});
  EXPECT_EQ(ser.display(), "Failed to serialize TOML: bad");
  EXPECT_EQ(ser.debug(), R"(TomlSer(TomlWriteError { message: "bad" }))");
}

}  // namespace
}  // namespace vekagent::config
