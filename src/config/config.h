#pragma once

// The configuration file agent.conf: the records it is read into, their effective values,
// and its loading.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/os_error.h"
#include "base/result.h"
#include "dirs/dirs.h"
#include "support/file_io_error.h"
#include "support/toml_reader.h"
#include "support/toml_writer.h"

namespace vekagent::config {

// The `agent` table. Accessors named after the keys answer the configured value or its
// default every time they are asked; defaults are never stored. Folder defaults come from the
// folder table the record was made with.
class AgentConfig {
 public:
  // The settings as the file gives them; a setting the file leaves out stays absent.
  struct Settings {
    std::string broker_host{};
    std::optional<uint16_t> broker_port{};
    std::optional<std::string> ca_file{};
    std::optional<bool> tls_strict{};
    std::optional<std::string> software_statement_path{};
    std::optional<uint64_t> broker_update_interval{};  // seconds
    std::optional<uint64_t> broker_reconnection_interval{};
    std::optional<std::string> tags_folder{};
    std::optional<uint64_t> tags_update_interval{};
    std::optional<std::string> init_folder{};
    std::optional<std::string> autorun_folder{};
    std::optional<std::string> vek_root{};  // the tool's executable, not a folder
    std::optional<int32_t> max_virtual_sessions{};
    std::optional<int32_t> max_concurrent_sessions_per_user{};
    std::optional<uint64_t> resources_cleanup_interval{};

    friend bool operator==(const Settings&, const Settings&) = default;
  };

  AgentConfig() = default;
  AgentConfig(Settings settings, dirs::Dirs folders)
      : settings_(std::move(settings)), folders_(std::move(folders)) {}

  const Settings& settings() const { return settings_; }
  // The folder table the record was made with, for the state files beside the settings.
  const dirs::Dirs& folders() const { return folders_; }

  const std::string& broker_host() const { return settings_.broker_host; }
  uint16_t broker_port() const;                                     // 8445
  const std::optional<std::string>& ca_file() const { return settings_.ca_file; }
  bool tls_strict() const;                                          // true
  const std::optional<std::string>& software_statement_path() const { return settings_.software_statement_path; }
  std::chrono::seconds broker_update_interval() const;              // 30 s
  std::chrono::seconds broker_reconnection_interval() const;        // 2 s
  std::filesystem::path tags_folder() const;                        // conf/tags
  std::chrono::seconds tags_update_interval() const;                // 5 s
  std::filesystem::path init_folder() const;                        // folders init
  std::filesystem::path autorun_folder() const;                     // folders autorun
  std::filesystem::path vek_root() const;                           // folders vek_cli
  int32_t max_virtual_sessions() const { return 0; }                // whatever is configured
  int32_t max_concurrent_sessions_per_user() const;                 // 1; a negative value is -1
  std::chrono::seconds resources_cleanup_interval() const;          // 30 s

  // AgentConfig { broker_host: "…", … } with the effective values (ca_file and
  // software_statement_path as stored).
  std::string debug() const;

  friend bool operator==(const AgentConfig&, const AgentConfig&) = default;

 private:
  Settings settings_;
  dirs::Dirs folders_;
};

// The `log` table, every key optional; accessors as for AgentConfig.
class LogConfig {
 public:
  struct Settings {
    std::optional<std::string> level{};
    std::optional<std::string> directory{};
    std::optional<std::string> rotation{};
    std::optional<uint64_t> max_size{};  // bytes
    std::optional<size_t> rotate{};      // rotated copies kept

    friend bool operator==(const Settings&, const Settings&) = default;
  };

  LogConfig() = default;
  LogConfig(Settings settings, dirs::Dirs folders) : settings_(std::move(settings)), folders_(std::move(folders)) {}

  const Settings& settings() const { return settings_; }

  std::string level() const;                 // lower-cased; "info"
  std::filesystem::path directory() const;   // folders log
  std::string rotation() const;              // lower-cased; "daily"
  uint64_t max_size() const;                 // 10485760
  size_t rotate() const;                     // 9

  // LogConfig { level: "info", … } with the effective values.
  std::string debug() const;

  friend bool operator==(const LogConfig&, const LogConfig&) = default;

 private:
  Settings settings_;
  dirs::Dirs folders_;
};

struct Config {
  std::string version;  // kept and shown, never interpreted
  AgentConfig agent;
  LogConfig log;

  // Config { version: "…", agent: AgentConfig { … }, log: LogConfig { … } }
  std::string debug() const;

  friend bool operator==(const Config&, const Config&) = default;
};

class ConfigError {
 public:
  struct Io {
    OsError error;
  };
  struct FileIo {
    FileIoError error;
  };
  struct TomlDe {
    TomlError error;
  };
  struct TomlSer {
    TomlWriteError error;
  };
  // A setting whose value cannot be used; the value is shown in a path's debug form.
  struct ParameterInvalidValue {
    std::string key;
    std::filesystem::path value;
  };
  using Variant = std::variant<Io, FileIo, TomlDe, TomlSer, ParameterInvalidValue>;

  explicit ConfigError(Variant variant) : variant_(std::move(variant)) {}

  const Variant& variant() const { return variant_; }
  std::string display() const;
  std::string debug() const;

 private:
  Variant variant_;
};

// The file's path: `path` unchanged when given, else agent.conf in the conf folder of `folders`.
// Reads it whole, parses it, and requires the effective init and autorun folders to be
// absolute, the three timer periods to be at least one second, and the tool to be no program
// that the system runs through its command interpreter (a batch file on Windows).
Result<Config, ConfigError> load_config(const std::optional<std::string>& path, const dirs::Dirs& folders);

// Reads a configuration document; the folder defaults come from `folders`.
Result<Config, TomlError> parse_config(std::string_view text, const dirs::Dirs& folders);

}  // namespace vekagent::config
