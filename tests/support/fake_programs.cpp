#include "fake_programs.h"

#include <cstdlib>
#include <fstream>

namespace vekagent::testing {

namespace {

// The programs fake_program.cpp stands in for, by the names the agent runs them by.
constexpr const char* kFakedPrograms[] = {"vek", "powershell", "cmd", "schtasks.exe"};

// The file of the program's fake in the folder: on Windows an executable, which the system
// finds by the bare name with ".exe" added.
std::filesystem::path fake_file(const std::filesystem::path& folder, std::string_view program) {
  std::string name(program);
#ifdef _WIN32
  if (!name.ends_with(".exe")) name += ".exe";
#endif
  return folder / name;
}

}  // namespace

FakePrograms::FakePrograms() {
  std::filesystem::create_directory(bin_folder());
  std::filesystem::create_directory(scenario_folder());
  environment_.set("VEK_FAKE_SCENARIO_DIR", scenario_folder().string().c_str());
#ifdef _WIN32
  // The tool, an executable that answers as the name it was started by. A hard link costs
  // nothing where the file system allows one.
  std::error_code not_linked;
  std::filesystem::create_hard_link(VEK_FAKE_PROGRAM, fake_file(bin_folder(), "vek"), not_linked);
  if (not_linked) std::filesystem::copy_file(VEK_FAKE_PROGRAM, fake_file(bin_folder(), "vek"));
  // CreateProcessW looks for a bare name in the current folder before the system folders.
  const std::filesystem::path planted = folder_ / "planted";
  std::filesystem::create_directory(planted);
  for (const char* program : kFakedPrograms) write_file(fake_file(planted, program), "");
  previous_folder_ = std::filesystem::current_path();
  std::filesystem::current_path(planted);
#else
  // Links named after the programs: the fake answers as the name it was started by.
  for (const char* program : kFakedPrograms) std::filesystem::create_symlink(VEK_FAKE_PROGRAM, fake_file(bin_folder(), program));
  std::filesystem::create_symlink(std::filesystem::path(VEK_FIXTURES_DIR) / "report-signals",
                                  bin_folder() / "report-signals");
  const char* path = std::getenv("PATH");
  const std::string search = bin_folder().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  environment_.set("PATH", search.c_str());
#endif
}

#ifndef _WIN32
void FakePrograms::make_unstartable(std::string_view program) {
  std::filesystem::remove(fake_file(bin_folder(), program));
}

void FakePrograms::hide_from_names() {
  const std::filesystem::path empty = folder_ / "empty";
  std::filesystem::create_directory(empty);
  environment_.set("PATH", empty.string().c_str());
}
#endif

// The previous current folder comes back before the fakes' folder is removed.
FakePrograms::~FakePrograms() {
  std::error_code ignored;
  if (previous_folder_) std::filesystem::current_path(*previous_folder_, ignored);
}

void FakePrograms::answer(std::string_view program, const std::vector<FakeAnswer>& answers) const {
  const std::filesystem::path rules = scenario_folder() / (std::string(program) + ".rules");
  std::filesystem::remove_all(rules);
  for (size_t number = 0; number < answers.size(); ++number) {
    const FakeAnswer& answer = answers[number];
    const std::filesystem::path rule = rules / std::to_string(number);
    std::filesystem::create_directories(rule / "args");
    for (size_t index = 0; index < answer.args.size(); ++index) {
      write_file(rule / "args" / std::to_string(index), answer.args[index]);
    }
    write_file(rule / "stdout", answer.out);
    write_file(rule / "stderr", answer.err);
    write_file(rule / "exit", std::to_string(answer.exit));
    if (answer.hang) write_file(rule / "hang", "");
    if (answer.grandchild_seconds) {
      write_file(rule / "grandchild_seconds", std::to_string(*answer.grandchild_seconds));
      write_file(rule / "grandchild_stdout", answer.grandchild_out);
    }
  }
}

std::vector<std::vector<std::string>> FakePrograms::calls(std::string_view program) const {
  // Each argument is "A", its bytes and a NUL; each call ends with "E" and a NUL.
  std::ifstream in(scenario_folder() / (std::string(program) + ".calls"), std::ios::binary);
  std::vector<std::vector<std::string>> calls(1);
  for (std::string field; std::getline(in, field, '\0');) {
    if (field == "E") {
      calls.emplace_back();
    } else {
      calls.back().push_back(field.substr(1));
    }
  }
  calls.pop_back();
  return calls;
}

std::vector<std::filesystem::path> FakePrograms::working_folders(std::string_view program) const {
  std::ifstream in(scenario_folder() / (std::string(program) + ".folders"), std::ios::binary);
  std::vector<std::filesystem::path> folders;
  for (std::string folder; std::getline(in, folder, '\0');) {
    folders.emplace_back(std::u8string(folder.begin(), folder.end()));
  }
  return folders;
}

std::vector<int> FakePrograms::pids(std::string_view program) const {
  std::vector<int> pids;
  std::ifstream in(scenario_folder() / (std::string(program) + ".pids"));
  for (int pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
}

}  // namespace vekagent::testing
