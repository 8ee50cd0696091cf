/*
 * Prepares the folders the fixture systemctl works with. The scenario folder holds three files per
 * command, with its output, error text and exit status, plus the calls file that calls() reads.
 * The units folder receives unit files. environment() puts the fixtures folder first on PATH and
 * passes both folder paths through variables.
 */
#include "fake_systemctl.h"

#include <cstdlib>
#include <fstream>

namespace vekagent::testing {

FakeSystemctl::FakeSystemctl() {
  std::filesystem::create_directory(folder_ / "scenario");
  std::filesystem::create_directory(unit_folder());
}

void FakeSystemctl::answer(std::string_view command, std::string_view out, std::string_view err, int status) const {
  const auto scenario = folder_ / "scenario";
  // Each command gets three files named after it, so calling answer() again for the same command
  // replaces its earlier answer.
  write_file(scenario / (std::string(command) + ".out"), out);
  write_file(scenario / (std::string(command) + ".err"), err);
  write_file(scenario / (std::string(command) + ".status"), std::to_string(status));
}

std::vector<std::string> FakeSystemctl::calls() const {
  std::vector<std::string> lines;
  std::ifstream in(folder_ / "scenario" / "calls");
  // If the calls file does not exist yet, the stream fails and the result is empty.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

EnvironmentChanges FakeSystemctl::environment() const {
  // When PATH is unset, the fixtures folder is followed by /usr/bin:/bin.
  const char* path = std::getenv("PATH");
  return {
      {"PATH", std::string(VEK_FIXTURES_DIR) + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
      {"FAKE_SYSTEMCTL_DIR", (folder_ / "scenario").string()},
      {"VEK_SYSTEMD_UNIT_DIR", unit_folder().string()},
  };
}

}  // namespace vekagent::testing
