// The Windows build of the stand-ins, run by Wine, answers as the Linux build does: the same
// bytes on both streams, the same exit status, the same state left behind. It runs when
// VEK_WINDOWS_BUILD_DIR names the Windows build folder (`cmake --preset windows`), in Wine's
// prefix of scripts/wine-prefix.sh with its server started (wine_start), and is skipped otherwise.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "temp_dir.h"

namespace vekagent::testing {
namespace {

const std::filesystem::path kLinuxStandIns = VEK_STANDINS_DIR;

// The same file for the Windows programs, on the drive where Wine shows the root folder.
std::string windows_path(const std::filesystem::path& path) {
  std::string text = "Z:" + path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

class WindowsStandIns : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("VEK_WINDOWS_BUILD_DIR");
    if (build == nullptr) GTEST_SKIP() << "VEK_WINDOWS_BUILD_DIR names no Windows build folder";
    windows_stand_ins_ = std::filesystem::path(build) / "tools" / "stand-ins";
    ASSERT_TRUE(std::filesystem::exists(windows_stand_ins_ / "vek.exe")) << windows_stand_ins_;
    for (const TempDir* state : {&linux_state_, &windows_state_}) {
      write_file(*state / "sessions.json", R"({"s1": {"id": "s1", "owner": "carol", "num-of-connections": 0,
 "creation-time": "2024-05-06T07:08:09.123Z", "last-disconnection-time": "", "type": "virtual",
 "status": "created", "user": "carol", "name": "D\u00e9mo"}})");
    }
  }

  Finished run_linux(std::vector<std::string> argv) const {
    argv.front() = (kLinuxStandIns / argv.front()).string();
    return run_to_end(argv, {{"VEK_STANDIN_STATE", linux_state_.path().string()}});
  }

  Finished run_windows(std::vector<std::string> argv) const {
    const std::string program = argv.front().ends_with(".exe") ? argv.front() : argv.front() + ".exe";
    argv.front() = windows_path(windows_stand_ins_ / program);
    argv.insert(argv.begin(), std::filesystem::exists("/usr/lib/wine/wine64") ? "/usr/lib/wine/wine64" : "wine64");
    EnvironmentChanges changes{{"VEK_STANDIN_STATE", windows_path(windows_state_.path())}, {"WINEDEBUG", "-all"}};
    // The prefix scripts/wine-prefix.sh makes, where none is given.
    if (std::getenv("WINEPREFIX") == nullptr) {
      const char* prefix = std::getenv("VEK_WINEPREFIX");
      changes["WINEPREFIX"] = prefix != nullptr ? prefix : std::string(std::getenv("HOME")) + "/.cache/vek-wine";
    }
    return run_to_end(argv, changes);
  }

  std::filesystem::path windows_stand_ins_;
  TempDir linux_state_;
  TempDir windows_state_;
};

TEST_F(WindowsStandIns, AnswerAsTheLinuxOnesDo) {
  const std::vector<std::vector<std::string>> calls = {
      {"vek", "version", "--json"},
      {"vek", "list-endpoints", "--json"},
      {"vek", "list-sessions", "--json"},
      {"vek", "describe-session", "--json", "s9"},
      {"vek", "create-session", "--owner", "bob", "--user", "bob", "--type", "nope", "s2"},
      {"vek", "get-screenshot", "s1", "--max-width", "64", "--max-height", "48", "--format", "png", "--json"},
      {"vek", "set-permissions", "--session", "s1", "--file", "/nonexistent"},
      {"vek", "close-session", "s1"},
      {"powershell", "/C",
       "Get-CimInstance -ClassName win32_VideoController | select AdapterCompatibility, Name | ConvertTo-JSON"},
      {"powershell", "/C", "Get-Process"},
      {"cmd", "/C", "nslookup 10.0.0.5"},
      {"schtasks.exe", "/Create", "/SC", "ONLOGON", "/TN", "VEKSM_Cleanup", "/TR", "cleanup", "/RU", "SYSTEM", "/F"},
      {"schtasks.exe", "/Delete", "/TN", "VEKSM_Missing", "/F"},
  };
  for (const auto& call : calls) {
    const Finished on_linux = run_linux(call);
    const Finished on_windows = run_windows(call);
    EXPECT_EQ(on_windows.status, on_linux.status) << call[0] << " " << call[1];
    EXPECT_EQ(on_windows.out, on_linux.out) << call[0] << " " << call[1];
    EXPECT_EQ(on_windows.err, on_linux.err) << call[0] << " " << call[1];
  }
  for (const char* table : {"sessions.json", "tasks.json"}) {
    EXPECT_EQ(read_file(windows_state_ / table), read_file(linux_state_ / table)) << table;
  }
}

}  // namespace
}  // namespace vekagent::testing
