#include "fake_programs.h"

#include <cstdlib>
#include <fstream>

#include "support/json_reader.h"

namespace vekagent::testing {

FakePrograms::FakePrograms() {
  std::filesystem::create_directory(bin_folder());
  std::filesystem::create_directory(scenario_folder());
  // Links named after the programs: the fake answers as the name it was started by.
  for (const char* program : {"vek", "powershell", "cmd", "schtasks.exe"}) {
    std::filesystem::create_symlink(std::filesystem::path(VEK_FIXTURES_DIR) / "fake_program.py",
                                    bin_folder() / program);
  }
  std::filesystem::create_symlink(std::filesystem::path(VEK_FIXTURES_DIR) / "report-signals",
                                  bin_folder() / "report-signals");
  const char* path = std::getenv("PATH");
  const std::string search = bin_folder().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  environment_.set("PATH", search.c_str());
  environment_.set("VEK_FAKE_SCENARIO_DIR", scenario_folder().c_str());
}

void FakePrograms::answer(std::string_view program, std::string_view rules_json) const {
  write_file(scenario_folder() / (std::string(program) + ".json"), rules_json);
}

std::vector<std::vector<std::string>> FakePrograms::calls(std::string_view program) const {
  std::vector<std::vector<std::string>> calls;
  std::ifstream in(scenario_folder() / (std::string(program) + ".calls"));
  for (std::string line; std::getline(in, line);) {
    auto arguments = json::parse<std::vector<std::string>>(line);
    if (!arguments) throw std::runtime_error("unreadable call: " + line);
    calls.push_back(std::move(*arguments));
  }
  return calls;
}

std::vector<int> FakePrograms::pids(std::string_view program) const {
  std::vector<int> pids;
  std::ifstream in(scenario_folder() / (std::string(program) + ".pids"));
  for (int pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
}

}  // namespace vekagent::testing
