// Stands in for a program the agent runs: FakePrograms links the display server's tool (vek),
// powershell, cmd and schtasks.exe to this executable (on Windows the three system programs are
// copies in the system's folders, see install_system_fakes.cmake), and it answers as the name it
// was started by. Compiled rather than a script so that a call costs one process: on a busy
// machine a script's dozen helper processes can take longer than the agent's time limit.
//
// Everything lives in the folder $VEK_FAKE_SCENARIO_DIR. Each call appends its arguments to
// <name>.calls (each argument as "A", its bytes and a NUL, then "E" and a NUL), its working
// folder to <name>.folders (in UTF-8, then a NUL) and, once it has written its answer, its
// process id to <name>.pids. It answers by the first rule, in
// numeric order, of <name>.rules/ in that folder and then of <name>.defaults/ in
// tests/fixtures, whose leading arguments match the call's. A rule is a folder holding:
//   args/0, args/1, …        the leading arguments, one file each (none: every call matches)
//   stdout, stderr           bytes to write to the stream
//   grandchild_seconds       leave a process behind that holds both streams open that long,
//   grandchild_stdout          then writes these bytes to standard output (on Windows this
//                              executable again, started with VEK_FAKE_GRANDCHILD naming the rule)
//   hang                     present: never exit (until killed)
//   exit                     the exit status (0 when absent)
// A call that no rule matches writes nothing and exits 0.

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/windows/wide.h"
#endif

namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#ifdef _WIN32

// The words of the process's own UTF-16 command line: main's are in the ANSI code page.
std::vector<std::string> command_line_words(int, char**) {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> converted;
  for (int index = 0; index < count; ++index) {
    converted.push_back(vekagent::platform::windows::from_wide_lossy(words[index]));
  }
  LocalFree(words);
  return converted;
}

// One write to a file opened for appending only, so that calls running at once never mix
// their records.
void append(const fs::path& path, std::string_view bytes) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE file =
      CreateFileW(path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

enum class Stream : DWORD { Out = STD_OUTPUT_HANDLE, Err = STD_ERROR_HANDLE };

void write_all(Stream stream, std::string_view bytes) {
  const HANDLE handle = GetStdHandle(static_cast<DWORD>(stream));
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

int own_process_id() { return static_cast<int>(GetCurrentProcessId()); }

[[noreturn]] void hang() {
  for (;;) Sleep(INFINITE);
}

#else

std::vector<std::string> command_line_words(int argc, char** argv) { return {argv, argv + argc}; }

// One write with O_APPEND, so that calls running at once never mix their records.
void append(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const auto written = ::write(fd, bytes.data(), bytes.size());
  ::close(fd);
}

enum class Stream { Out = STDOUT_FILENO, Err = STDERR_FILENO };

void write_all(Stream stream, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(static_cast<int>(stream), bytes.data(), bytes.size());
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

int own_process_id() { return static_cast<int>(::getpid()); }

[[noreturn]] void hang() {
  for (;;) ::pause();
}

#endif

// What the process left behind does: it waits, then writes its rule's late output.
void grandchild(const fs::path& rule) {
  const auto seconds = read_file(rule / "grandchild_seconds").value_or("0");
  std::this_thread::sleep_for(std::chrono::seconds(std::atoi(seconds.c_str())));
  write_all(Stream::Out, read_file(rule / "grandchild_stdout").value_or(""));
}

#ifdef _WIN32

constexpr const wchar_t* kGrandchildVariable = L"VEK_FAKE_GRANDCHILD";

// Starts this executable again with the standard handles, which it inherits, and the rule in
// VEK_FAKE_GRANDCHILD, which makes it the grandchild (see main).
void leave_grandchild(const fs::path& rule) {
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return;
  std::wstring line = L"\"" + std::wstring(self) + L"\"";
  SetEnvironmentVariableW(kGrandchildVariable, rule.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                     &started)) {
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
  SetEnvironmentVariableW(kGrandchildVariable, nullptr);
}

// The rule a grandchild was started for, when this process is one.
std::optional<fs::path> grandchild_rule() {
  wchar_t rule[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(kGrandchildVariable, rule, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  return fs::path(std::wstring(rule, length));
}

#else

// A forked copy of this process that holds the standard streams as its parent did.
void leave_grandchild(const fs::path& rule) {
  if (::fork() == 0) {
    grandchild(rule);
    ::_exit(0);
  }
}

// A process is never started as a grandchild here: it is forked as one.
std::optional<fs::path> grandchild_rule() { return std::nullopt; }

#endif

bool matches(const fs::path& rule, const std::vector<std::string>& arguments) {
  for (size_t index = 0;; ++index) {
    const auto expected = read_file(rule / "args" / std::to_string(index));
    if (!expected) return true;
    if (index >= arguments.size() || *expected != arguments[index]) return false;
  }
}

// The first matching rule of the folder, its rules taken in numeric order.
std::optional<fs::path> first_match(const fs::path& rules, const std::vector<std::string>& arguments) {
  std::error_code error;
  std::vector<std::pair<long, fs::path>> numbered;
  for (const auto& entry : fs::directory_iterator(rules, error)) {
    numbered.emplace_back(std::strtol(entry.path().filename().string().c_str(), nullptr, 10), entry.path());
  }
  std::sort(numbered.begin(), numbered.end());
  for (const auto& [number, rule] : numbered) {
    if (matches(rule, arguments)) return rule;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto rule = grandchild_rule()) {
    grandchild(*rule);
    return 0;
  }
  const std::vector<std::string> words = command_line_words(argc, argv);
  const std::string name = fs::path(words[0]).filename().string();
  const char* scenario_variable = std::getenv("VEK_FAKE_SCENARIO_DIR");
  if (scenario_variable == nullptr || *scenario_variable == '\0') {
    std::fprintf(stderr, "%s: VEK_FAKE_SCENARIO_DIR is not set\n", name.c_str());
    return 2;
  }
  const fs::path scenario(scenario_variable);
  const std::vector<std::string> arguments(words.begin() + 1, words.end());

  std::string record;
  for (const std::string& argument : arguments) {
    record += 'A' + argument;
    record += '\0';
  }
  record += "E";
  record += '\0';
  append(scenario / (name + ".calls"), record);
  const std::u8string folder = fs::current_path().u8string();
  append(scenario / (name + ".folders"), std::string(folder.begin(), folder.end()) + '\0');

  std::optional<fs::path> found = first_match(scenario / (name + ".rules"), arguments);
  if (!found) found = first_match(fs::path(VEK_FIXTURES_DIR) / (name + ".defaults"), arguments);

  if (found) {
    write_all(Stream::Out, read_file(*found / "stdout").value_or(""));
    write_all(Stream::Err, read_file(*found / "stderr").value_or(""));
    if (fs::exists(*found / "grandchild_seconds")) leave_grandchild(*found);
  }
  // Written last: a test that sees the id knows the answer is out.
  append(scenario / (name + ".pids"), std::to_string(own_process_id()) + "\n");
  if (found && fs::exists(*found / "hang")) hang();
  if (found) {
    if (const auto status = read_file(*found / "exit")) return std::atoi(status->c_str());
  }
  return 0;
}
