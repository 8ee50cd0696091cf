#pragma once

// What the stand-ins need of the operating system, the same on Linux and Windows: their
// command line and environment as text (text.h), file names, a lock, the helper process.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vekagent::standins::system {

// Has the standard streams write their bytes as given (Windows would make "\n" "\r\n").
void prepare_standard_streams();

// The arguments after the program's name.
std::vector<std::string> arguments(int argc, char** argv);
std::optional<std::string> environment(const char* name);

// The file of that name.
std::filesystem::path file_path(std::string_view text);
// The folder of the running program, links resolved.
std::filesystem::path program_folder();

// std::fopen() for any file name; errno tells a failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// An exclusive lock on a file, created when missing, held until destruction; waits while
// another process holds it. Throws std::system_error.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(const std::filesystem::path& path);
  ~ExclusiveLock();
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  std::intptr_t handle_;  // the file's descriptor or handle
};

int process_id();

// Starts `sleep infinity` with this process's standard input, output and error: on Linux
// coreutils' sleep, in this process's process group; on Windows the sleep.exe beside this
// program, in this process's job. Returns its process id; throws std::system_error.
int start_helper();

// The width of the terminal that standard output writes to; none when it writes elsewhere.
std::optional<int> terminal_columns();

}  // namespace vekagent::standins::system
