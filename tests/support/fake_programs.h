#pragma once

// The fake programs (fake_program.cpp as the display server's tool `vek`, powershell, cmd and
// schtasks.exe; on POSIX also tests/fixtures/report-signals) with a scenario folder of their own,
// which they answer from while the object lives. On POSIX a bare program name finds them first,
// through PATH. On Windows the system's programs come from the system's folders alone: the Wine
// prefix of the tests holds the fake there for every test at once (install_system_fakes.cmake, a
// fixture that each Windows test requires, run with the Wine override that has those files run
// in place of Wine's own programs), and the current folder holds files of the same names that
// cannot start, so that a program started by its bare name instead fails.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scoped_env.h"
#include "temp_dir.h"

namespace vekagent::testing {

// How a fake answers the calls whose arguments begin with `args` (every call when empty).
struct FakeAnswer {
  std::vector<std::string> args{};
  std::string out{};
  std::string err{};
  int exit = 0;
  bool hang = false;  // never exits until killed
  // A process left behind holding both streams open this long, then writing `grandchild_out`.
  std::optional<int> grandchild_seconds{};
  std::string grandchild_out{};
};

class FakePrograms {
 public:
  FakePrograms();
  ~FakePrograms();
  FakePrograms(const FakePrograms&) = delete;
  FakePrograms& operator=(const FakePrograms&) = delete;

  // The program's answers, the first matching one taken; calls that none matches fall back
  // to the fixture's defaults (tests/fixtures/<program>.defaults), else print nothing.
  void answer(std::string_view program, const std::vector<FakeAnswer>& answers) const;
  // The arguments of each call, in order.
  std::vector<std::vector<std::string>> calls(std::string_view program) const;
  // The working folder of each call, in order.
  std::vector<std::filesystem::path> working_folders(std::string_view program) const;
  // The process id of each call that has written its answer.
  std::vector<int> pids(std::string_view program) const;

#ifndef _WIN32
  // The system folders of Windows serve every test of the prefix at once, and no test can take
  // a program from them for itself alone: these two are POSIX's.

  // From here on the program's name finds no program that starts: its fake is gone.
  void make_unstartable(std::string_view program);

  // From here on a bare program name finds none of the fakes, nor any other program.
  void hide_from_names();
#endif

  // The fake display-server tool, by its full path as the configuration would give it (on
  // Windows without ".exe", which the system adds).
  std::filesystem::path tool() const { return bin_folder() / "vek"; }
  std::filesystem::path bin_folder() const { return folder_ / "bin"; }
  std::filesystem::path scenario_folder() const { return folder_ / "scenario"; }

 private:
  TempDir folder_;
  ScopedEnv environment_;
  // The current folder before the fakes' folder became it (Windows only).
  std::optional<std::filesystem::path> previous_folder_;
};

}  // namespace vekagent::testing
