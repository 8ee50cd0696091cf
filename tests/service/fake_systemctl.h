#pragma once

// The scenario of the fake systemctl in tests/fixtures, with a unit folder of its own.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace vekagent::testing {

class FakeSystemctl {
 public:
  FakeSystemctl();

  // How the fake answers `command` (show, stop, enable, …).
  void answer(std::string_view command, std::string_view out, std::string_view err = "", int status = 0) const;
  // Each call's arguments joined by spaces, in order.
  std::vector<std::string> calls() const;

  std::filesystem::path unit_folder() const { return folder_ / "units"; }
  std::filesystem::path unit_file() const { return unit_folder() / "VekDaridudAzudiviDuzavService.service"; }

  // The environment that makes the fake the systemctl found through PATH.
  EnvironmentChanges environment() const;

 private:
  TempDir folder_;
};

}  // namespace vekagent::testing
