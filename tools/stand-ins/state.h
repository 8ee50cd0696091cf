#pragma once

// The state the stand-ins share: one folder, $VEK_STANDIN_STATE, else "vek-state" beside the
// programs. Tables are JSON objects in files of their own (sessions.json, tasks.json,
// delays.json). Every change happens under one lock on the file "lock" of the folder and
// replaces its table's file whole, because the agent runs several of these programs at the
// same time.

#include <filesystem>
#include <string>
#include <string_view>

#include "json_value.h"
#include "system.h"

namespace vekagent::standins {

// The folder, created when missing.
std::filesystem::path state_folder();

// The JSON object kept in NAME.json (empty when there is none), locked while this lives.
// save() writes it back when it differs from what was read; without it (an error on the way)
// the file stays as it was.
class LockedTable {
 public:
  explicit LockedTable(std::string_view name);

  Json& table() { return table_; }
  void save();

 private:
  std::filesystem::path folder_;
  std::string name_;
  system::ExclusiveLock lock_;
  Json table_;
  std::string before_;  // the table as read, its keys sorted
};

// A file "server-stopped" in the state folder stands for a stopped display server.
bool server_stopped();

// Appends a line to a file of the state folder in one write, so that the lines of programs
// that run side by side do not mix.
void append_line(std::string_view file_name, std::string_view line);

// The bytes of a file; throws std::system_error with the C library's errno (EISDIR for a
// folder, on either system).
std::string read_file(const std::filesystem::path& path);

}  // namespace vekagent::standins
