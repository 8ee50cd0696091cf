/*
 * Reads agent.conf into raw settings through TOML record descriptions, pairs them with the folder
 * table as AgentConfig and LogConfig, and then refuses settings the agent cannot use. Accessors
 * compute the effective value on every call from the stored optional and a fixed default or folder
 * default, so debug output and check_settings both see the defaults. load_config reads the file,
 * then calls parse_config, then check_settings, and wraps each failure in its own ConfigError
 * variant. DescribeError gives every variant its name, display text and debug payload.
 */
#include "config/config.h"

#include <limits>

#include <fmt/format.h>

#include "base/debug.h"
#include "base/path_text.h"
#include "base/variant_error.h"
#include "config/tool_path.h"
#include "platform/path_syntax.h"
#include "support/text_file.h"
#include "support/unicode.h"

namespace vekagent::config {
namespace {

// Whole seconds as a duration; counts beyond the duration's range saturate.
std::chrono::seconds seconds_or(const std::optional<uint64_t>& configured, uint64_t fallback) {
  // The value is clamped to the rep's maximum before the cast, so a configured u64 above it, such
  // as 18446744073709551615, cannot turn into a different count. An absent value uses the
  // fallback, so absent with 30 gives 30 s.
  constexpr auto most = static_cast<uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(configured.value_or(fallback), most)));
}

std::filesystem::path path_or(const std::optional<std::string>& configured, const std::filesystem::path& fallback) {
  // A configured path is used as written, even when empty or relative; only an absent setting
  // falls back.
  return configured ? path_from_utf8(*configured) : fallback;
}

std::string debug_seconds(std::chrono::seconds duration) {
  // Zero prints as 0ns; other counts print in seconds, so 30 s prints as 30s.
  return duration.count() == 0 ? "0ns" : fmt::format("{}s", duration.count());
}

std::string debug_number(auto number) { return fmt::format("{}", number); }

const TomlRecord<AgentConfig::Settings>& agent_record() {
  using S = AgentConfig::Settings;
  // Built once on the first call and shared by every later parse; each member pairs a TOML key
  // with its field and the reader for that field's type.
  static const TomlRecord<S> record(
      "AgentConfig", {
                         toml_member("broker_host", &S::broker_host, toml_string),
                         toml_member("broker_port", &S::broker_port, toml_u16),
                         toml_member("ca_file", &S::ca_file, toml_string),
                         toml_member("tls_strict", &S::tls_strict, toml_bool),
                         toml_member("software_statement_path", &S::software_statement_path, toml_string),
                         toml_member("broker_update_interval", &S::broker_update_interval, toml_u64),
                         toml_member("broker_reconnection_interval", &S::broker_reconnection_interval, toml_u64),
                         toml_member("tags_folder", &S::tags_folder, toml_string),
                         toml_member("tags_update_interval", &S::tags_update_interval, toml_u64),
                         toml_member("init_folder", &S::init_folder, toml_string),
                         toml_member("autorun_folder", &S::autorun_folder, toml_string),
                         toml_member("vek_root", &S::vek_root, toml_string),
                         toml_member("max_virtual_sessions", &S::max_virtual_sessions, toml_i32),
                         toml_member("max_concurrent_sessions_per_user", &S::max_concurrent_sessions_per_user,
                                     toml_i32),
                         toml_member("resources_cleanup_interval", &S::resources_cleanup_interval, toml_u64),
                     });
  return record;
}

const TomlRecord<LogConfig::Settings>& log_record() {
  using S = LogConfig::Settings;
  // max_size is read as a u64 and rotate as a size_t.
  static const TomlRecord<S> record("LogConfig", {
                                                     toml_member("level", &S::level, toml_string),
                                                     toml_member("directory", &S::directory, toml_string),
                                                     toml_member("rotation", &S::rotation, toml_string),
                                                     toml_member("max_size", &S::max_size, toml_u64),
                                                     toml_member("rotate", &S::rotate, toml_usize),
                                                 });
  return record;
}

// The document as written, before the folder defaults join it.
struct ConfigFile {
  // Read as a string and handed to Config unchanged.
  std::string version;
  // The raw settings; the folder table is joined to them only in parse_config.
  AgentConfig::Settings agent;
  LogConfig::Settings log;
};

const TomlRecord<ConfigFile>& config_record() {
  // The agent and log members reuse the records above as their readers.
  static const TomlRecord<ConfigFile> record("Config", {
                                                           toml_member("version", &ConfigFile::version, toml_string),
                                                           toml_member("agent", &ConfigFile::agent, agent_record()),
                                                           toml_member("log", &ConfigFile::log, log_record()),
                                                       });
  return record;
}

ConfigError invalid_value(std::string key, std::filesystem::path value) {
  // The value is carried as a path, so folders show in path debug form and numbers show as their
  // digits.
  return ConfigError(ConfigError::ParameterInvalidValue{std::move(key), std::move(value)});
}

// The checks of the values the reader accepts but the agent cannot use, in this order.
std::optional<ConfigError> check_settings(const AgentConfig& agent) {
  // The effective folder is what gets checked, so a folder-table default must be absolute as well.
  if (auto init = agent.init_folder(); !platform::is_absolute_path(init)) {
    return invalid_value("init_folder", std::move(init));
  }
  if (auto autorun = agent.autorun_folder(); !platform::is_absolute_path(autorun)) {
    return invalid_value("autorun_folder", std::move(autorun));
  }
  // The periods of repeating timers: zero would make them spin.
  const std::pair<std::string_view, std::chrono::seconds> periods[] = {
      {"broker_update_interval", agent.broker_update_interval()},
      {"tags_update_interval", agent.tags_update_interval()},
      {"resources_cleanup_interval", agent.resources_cleanup_interval()},
  };
  for (const auto& [key, period] : periods) {
    // For example, broker_update_interval = 0 yields ParameterInvalidValue with key
    // broker_update_interval and value "0"; the first zero in list order is the one reported.
    if (period.count() == 0) return invalid_value(std::string(key), std::to_string(period.count()));
  }
  // The tool path is checked last, so a relative folder or a zero period is reported before it.
  // The default from the folder table is checked as well.
  if (auto tool = agent.vek_root(); runs_through_interpreter(tool)) return invalid_value("vek_root", std::move(tool));
  return std::nullopt;
}

// Each variant's name, display text and what it carries.
struct DescribeError {
  // Io and FileIo share the same wrapping form and differ only in their name and text.
  VariantText operator()(const ConfigError::Io& e) const { return wrapping("Io", "I/O Error", e.error); }
  VariantText operator()(const ConfigError::FileIo& e) const { return wrapping("FileIo", "File I/O Error", e.error); }
  VariantText operator()(const ConfigError::TomlDe& e) const {
    return wrapping("TomlDe", "Failed to de-serialize TOML", e.error);
  }
  VariantText operator()(const ConfigError::TomlSer& e) const {
    return wrapping("TomlSer", "Failed to serialize TOML", e.error);
  }
  VariantText operator()(const ConfigError::ParameterInvalidValue& e) const {
    // For example, the display reads "Invalid value provided for init_folder:" followed by the
    // path's debug form; the debug payload is the quoted key, a comma, and the path's debug form.
    return {"ParameterInvalidValue", fmt::format("Invalid value provided for {}: {}", e.key, debug_path(e.value)),
            debug_str(e.key) + ", " + debug_path(e.value)};
  }
};

}  // namespace

// An absent port gives 8445; a configured value, 0 included, is returned as is.
uint16_t AgentConfig::broker_port() const { return settings_.broker_port.value_or(8445); }

bool AgentConfig::tls_strict() const { return settings_.tls_strict.value_or(true); }

std::chrono::seconds AgentConfig::broker_update_interval() const {
  // An absent value gives 30 s; a configured 0 passes through here and is refused later by
  // check_settings.
  return seconds_or(settings_.broker_update_interval, 30);
}

std::chrono::seconds AgentConfig::broker_reconnection_interval() const {
  // This period is not among those check_settings refuses at zero, so a configured 0 is accepted.
  return seconds_or(settings_.broker_reconnection_interval, 2);
}

std::filesystem::path AgentConfig::tags_folder() const {
  // The default is the tags subfolder of the conf folder, not an entry of the folder table itself.
  return settings_.tags_folder ? path_from_utf8(*settings_.tags_folder) : folders_.conf / "tags";
}

std::chrono::seconds AgentConfig::tags_update_interval() const { return seconds_or(settings_.tags_update_interval, 5); }

std::filesystem::path AgentConfig::init_folder() const { return path_or(settings_.init_folder, folders_.init); }

std::filesystem::path AgentConfig::autorun_folder() const {
  return path_or(settings_.autorun_folder, folders_.autorun);
}

std::filesystem::path AgentConfig::vek_root() const { return path_or(settings_.vek_root, folders_.vek_cli); }

int32_t AgentConfig::max_concurrent_sessions_per_user() const {
  // An absent setting gives 1.
  if (!settings_.max_concurrent_sessions_per_user) return 1;
  // Every negative value becomes -1, so -5 gives -1; 0 and positive values stay as configured.
  return *settings_.max_concurrent_sessions_per_user < 0 ? -1 : *settings_.max_concurrent_sessions_per_user;
}

std::chrono::seconds AgentConfig::resources_cleanup_interval() const {
  return seconds_or(settings_.resources_cleanup_interval, 30);
}

// Every field shows the accessor's effective value, so defaults appear even when the file omits
// them.
std::string AgentConfig::debug() const {
  return DebugRecord("AgentConfig")
      .field("broker_host", debug_str(broker_host()))
      .field("broker_port", debug_number(broker_port()))
      .field("ca_file", debug_option(ca_file(), debug_str))
      .field("tls_strict", tls_strict() ? "true" : "false")
      .field("software_statement_path", debug_option(software_statement_path(), debug_str))
      .field("broker_update_interval", debug_seconds(broker_update_interval()))
      .field("broker_reconnection_interval", debug_seconds(broker_reconnection_interval()))
      .field("tags_folder", debug_path(tags_folder()))
      .field("tags_update_interval", debug_seconds(tags_update_interval()))
      .field("init_folder", debug_path(init_folder()))
      .field("autorun_folder", debug_path(autorun_folder()))
      .field("vek_root", debug_path(vek_root()))
      .field("max_virtual_sessions", debug_number(max_virtual_sessions()))
      .field("max_concurrent_sessions_per_user", debug_number(max_concurrent_sessions_per_user()))
      .field("resources_cleanup_interval", debug_seconds(resources_cleanup_interval()))
      .finish();
}

// Lower-cased on each call, so INFO and Info both give info; the stored setting keeps its case.
std::string LogConfig::level() const { return settings_.level ? to_lower(*settings_.level) : "info"; }

std::filesystem::path LogConfig::directory() const { return path_or(settings_.directory, folders_.log); }

std::string LogConfig::rotation() const { return settings_.rotation ? to_lower(*settings_.rotation) : "daily"; }

// 10485760 bytes is 10 × 1024 × 1024.
uint64_t LogConfig::max_size() const { return settings_.max_size.value_or(10485760); }

size_t LogConfig::rotate() const { return settings_.rotate.value_or(9); }

std::string LogConfig::debug() const {
  return DebugRecord("LogConfig")
      .field("level", debug_str(level()))
      .field("directory", debug_path(directory()))
      .field("rotation", debug_str(rotation()))
      .field("max_size", debug_number(max_size()))
      .field("rotate", debug_number(rotate()))
      .finish();
}

std::string Config::debug() const {
  return DebugRecord("Config")
      .field("version", debug_str(version))
      .field("agent", agent.debug())
      .field("log", log.debug())
      .finish();
}

// display and debug both use the same DescribeError visitor, so a variant's name, text and payload
// cannot disagree between them.
std::string ConfigError::display() const { return variant_display(variant_, DescribeError{}); }

std::string ConfigError::debug() const { return variant_debug(variant_, DescribeError{}); }

Result<Config, TomlError> parse_config(std::string_view text, const dirs::Dirs& folders) {
  // A TOML syntax or type error stops here, before the folder table is involved.
  auto file = config_record().parse(text);
  if (!file) return unexpected(std::move(file.error()));
  // Both records receive their own copy of the same folder table.
  return Config{std::move(file->version), AgentConfig(std::move(file->agent), folders),
                LogConfig(std::move(file->log), folders)};
}

Result<Config, ConfigError> load_config(const std::optional<std::string>& path, const dirs::Dirs& folders) {
  // A given path is converted from UTF-8 and used whether it is relative or absolute.
  const std::filesystem::path file = path ? path_from_utf8(*path) : folders.conf / "agent.conf";
  auto text = read_utf8_file(file);
  // Read failures carry the path that was tried, including the default path when none was given.
  if (!text) return unexpected(ConfigError(ConfigError::FileIo{FileIoError{file, std::move(text.error())}}));
  auto config = parse_config(*text, folders);
  // Every parse failure becomes the TomlDe variant.
  if (!config) return unexpected(ConfigError(ConfigError::TomlDe{std::move(config.error())}));
  // The checks run only on a config that parsed, and they use its effective values.
  if (auto refused = check_settings(config->agent)) return unexpected(std::move(*refused));
  return std::move(*config);
}

}  // namespace vekagent::config
