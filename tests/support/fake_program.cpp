// Stands in for a program the agent runs: FakePrograms links the display server's tool (vek),
// powershell, cmd and schtasks.exe to this executable, and it answers as the name it was
// started by. Compiled rather than a script so that a call costs one process: on a busy
// machine a script's dozen helper processes can take longer than the agent's time limit.
//
// Everything lives in the folder $VEK_FAKE_SCENARIO_DIR. Each call appends its arguments to
// <name>.calls (each argument as "A", its bytes and a NUL, then "E" and a NUL) and, once it
// has written its answer, its process id to <name>.pids. It answers by the first rule, in
// numeric order, of <name>.rules/ in that folder and then of <name>.defaults/ in
// tests/fixtures, whose leading arguments match the call's. A rule is a folder holding:
//   args/0, args/1, …        the leading arguments, one file each (none: every call matches)
//   stdout, stderr           bytes to write to the stream
//   grandchild_seconds       leave a process behind that holds both streams open that long,
//   grandchild_stdout          then writes these bytes to standard output
//   hang                     present: never exit (until killed)
//   exit                     the exit status (0 when absent)
// A call that no rule matches writes nothing and exits 0.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One write with O_APPEND, so that calls running at once never mix their records.
void append(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const auto written = ::write(fd, bytes.data(), bytes.size());
  ::close(fd);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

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
    numbered.emplace_back(std::strtol(entry.path().filename().c_str(), nullptr, 10), entry.path());
  }
  std::sort(numbered.begin(), numbered.end());
  for (const auto& [number, rule] : numbered) {
    if (matches(rule, arguments)) return rule;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = fs::path(argv[0]).filename();
  const char* scenario_variable = std::getenv("VEK_FAKE_SCENARIO_DIR");
  if (scenario_variable == nullptr || *scenario_variable == '\0') {
    std::fprintf(stderr, "%s: VEK_FAKE_SCENARIO_DIR is not set\n", name.c_str());
    return 2;
  }
  const fs::path scenario(scenario_variable);
  const std::vector<std::string> arguments(argv + 1, argv + argc);

  std::string record;
  for (const std::string& argument : arguments) {
    record += 'A' + argument;
    record += '\0';
  }
  record += "E";
  record += '\0';
  append(scenario / (name + ".calls"), record);

  std::optional<fs::path> found = first_match(scenario / (name + ".rules"), arguments);
  if (!found) found = first_match(fs::path(VEK_FIXTURES_DIR) / (name + ".defaults"), arguments);

  if (found) {
    write_all(STDOUT_FILENO, read_file(*found / "stdout").value_or(""));
    write_all(STDERR_FILENO, read_file(*found / "stderr").value_or(""));
    if (const auto seconds = read_file(*found / "grandchild_seconds")) {
      if (::fork() == 0) {
        ::sleep(static_cast<unsigned>(std::atoi(seconds->c_str())));
        write_all(STDOUT_FILENO, read_file(*found / "grandchild_stdout").value_or(""));
        ::_exit(0);
      }
    }
  }
  // Written last: a test that sees the id knows the answer is out.
  append(scenario / (name + ".pids"), std::to_string(::getpid()) + "\n");
  if (found && fs::exists(*found / "hang")) {
    for (;;) ::pause();
  }
  if (found) {
    if (const auto status = read_file(*found / "exit")) return std::atoi(status->c_str());
  }
  return 0;
}
