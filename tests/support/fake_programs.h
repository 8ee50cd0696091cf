#pragma once

// The fake programs (fake_program.cpp as the display server's tool `vek`, powershell, cmd and
// schtasks.exe; on POSIX also tests/fixtures/report-signals) with a scenario folder of their own.
// While the object lives, a bare program name finds them first (POSIX: through PATH; Windows:
// their folder is the current folder) and they answer from its folder.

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
  // The process id of each call that has written its answer.
  std::vector<int> pids(std::string_view program) const;

  // From here on the program's name finds no program that starts: on POSIX its fake is gone;
  // on Windows, where a bare name finds the system folders' cmd.exe and schtasks.exe before
  // PATH, an empty file, which the system refuses to start, is found first.
  void make_unstartable(std::string_view program);

  // From here on a bare program name finds none of the fakes, nor any other program but (on
  // Windows) those of the system folders.
  void hide_from_names();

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
