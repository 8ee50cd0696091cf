#pragma once

// The fake programs of tests/fixtures (the display server's tool `vek`, powershell, cmd,
// schtasks.exe, report-signals) with a scenario folder of their own. While the object lives,
// the programs are found first through PATH and read their answers from its folder.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "scoped_env.h"
#include "temp_dir.h"

namespace vekagent::testing {

class FakePrograms {
 public:
  FakePrograms();

  // The rules the program answers by, as a JSON list (see tests/fixtures/fake_program.py):
  //   R"([{"args": ["list-sessions"], "stderr": "vekserver service is not running", "exit": 1}])"
  void answer(std::string_view program, std::string_view rules_json) const;
  // The arguments of each call, in order.
  std::vector<std::vector<std::string>> calls(std::string_view program) const;
  // The process id of each call that got as far as answering.
  std::vector<int> pids(std::string_view program) const;

  // The fake display-server tool, by its full path as the configuration would give it.
  std::filesystem::path tool() const { return bin_folder() / "vek"; }
  std::filesystem::path bin_folder() const { return folder_ / "bin"; }
  std::filesystem::path scenario_folder() const { return folder_ / "scenario"; }

 private:
  TempDir folder_;
  ScopedEnv environment_;
};

}  // namespace vekagent::testing
