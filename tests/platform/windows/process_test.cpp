// Child processes on Windows: the command line a child reads back, its standard streams and
// their pipes, the job that ends what a dropped child started, cancellation, the handles and the
// console a child inherits, and where the system's programs come from. The children are
// process_helper.exe (see there), and the fakes of the system's programs (FakePrograms).

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "fake_programs.h"
#include "platform/process.h"
#include "run_coroutine.h"
#include "run_io.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace vekagent::platform {
namespace {

namespace asio = boost::asio;
using testing::run_awaitable;
using testing::run_io_until;
using testing::TempDir;

std::string helper() { return std::filesystem::path(VEK_PROCESS_HELPER).make_preferred().string(); }

Command helper_command(std::vector<std::string> arguments) { return {helper(), std::move(arguments)}; }

Result<ProcessOutput, OsError> run_command(Command command) {
  asio::io_context context;
  return *run_awaitable(context, run_to_completion(std::move(command)));
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The process whose id the helper writes to `file`, once it has: opened at once, so that its id
// cannot go to another process while the test looks at it.
Handle process_named_in(const std::filesystem::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::ifstream in(file);
    std::string text;
    if (std::getline(in, text) && !in.eof()) {
      constexpr DWORD kAccess = SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION;
      return Handle(OpenProcess(kAccess, FALSE, std::stoul(text)));
    }
    if (std::chrono::steady_clock::now() > deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool has_ended(const Handle& process) { return WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0; }

// Termination is asynchronous: a process of a terminated job ends soon after, not at once.
bool ends_soon(const Handle& process) { return WaitForSingleObject(process.get(), 10000) == WAIT_OBJECT_0; }

// The process's user account, as a SID's text.
std::string own_account() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  const Handle token_handle(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::byte> user(size);
  GetTokenInformation(token, TokenUser, user.data(), size, &size);
  LPSTR text = nullptr;
  if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text)) return "?";
  const std::string copy = text;
  LocalFree(text);
  return copy;
}

// The numbers of a text of numbers each after a space.
std::set<unsigned long> numbers_in(const std::string& text) {
  std::istringstream in(text);
  std::set<unsigned long> numbers;
  for (unsigned long number = 0; in >> number;) numbers.insert(number);
  return numbers;
}

void expect_aborted(const std::exception_ptr& failure) {
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& error) {
    EXPECT_EQ(error.code(), asio::error::operation_aborted);
  }
}

TEST(WindowsRunToCompletion, CollectsTheExitCodeAndBothStreams) {
  struct Case {
    std::vector<std::string> arguments;
    ExitStatus status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"write", "out\n", "err", "0"}, ExitStatus::exited(0), "out\n", "err"},
      {{"write", "", "only error", "1"}, ExitStatus::exited(1), "", "only error"},
      {{"write", "", "", "3221225477"}, ExitStatus::exited(0xC0000005u), "", ""},
  };
  for (const Case& each : cases) {
    const auto output = run_command(helper_command(each.arguments));
    ASSERT_TRUE(output) << each.arguments[1] << ": " << output.error().debug();
    EXPECT_EQ(output->status, each.status) << each.arguments[3];
    EXPECT_EQ(output->out, each.out) << each.arguments[3];
    EXPECT_EQ(output->err, each.err) << each.arguments[3];
  }
}

TEST(WindowsRunToCompletion, ReadsLargeOutputOnBothStreamsTogether) {
  // Either stream alone overfills a pipe, so reading one after the other would never end.
  const auto output = run_command(helper_command({"large"}));
  ASSERT_TRUE(output) << output.error().debug();
  EXPECT_EQ(output->out, std::string(1500000, 'o'));
  EXPECT_EQ(output->err, std::string(1000010, 'e'));
  EXPECT_TRUE(output->status.success());
}

TEST(WindowsRunToCompletion, TheChildReadsBackEveryArgumentUnchanged) {
  const std::vector<std::string> arguments = {
      "plain", "", "two words", "tab\there", R"(say "hi")", R"(a\\"b)", R"(C:\dir\file)", R"(C:\dir\)",
      R"(C:\my dir\\)", "\"", "\\", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"};
  std::vector<std::string> command{"arguments"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const auto output = run_command(helper_command(command));
  ASSERT_TRUE(output) << output.error().debug();
  std::string expected;
  for (const std::string& argument : arguments) expected += argument + '\0';
  EXPECT_EQ(output->out, expected);
}

TEST(WindowsRunToCompletion, MissingProgramIsNotFound) {
  TempDir folder;
  for (const std::string& program : {std::string("vek-no-such-program"), (folder / "missing.exe").string()}) {
    const auto output = run_command({program, {}});
    ASSERT_FALSE(output) << program;
    EXPECT_EQ(output.error().code(), ERROR_FILE_NOT_FOUND) << program;
    EXPECT_EQ(output.error().kind(), ErrorKind::NotFound) << program;
  }
}

TEST(WindowsRunToCompletion, StandardInputIsTheNullDevice) {
  // The null device is a character device that reads as empty at once.
  const auto output = run_command(helper_command({"input"}));
  ASSERT_TRUE(output) << output.error().debug();
  EXPECT_EQ(output->out, std::to_string(FILE_TYPE_CHAR) + " 0");
}

TEST(WindowsRunToCompletion, TheOutputPipesGrantTheAgentsAccountAlone) {
  // Read back through the child's end: the access list is the pipe's. Wine checks no access
  // list, so what is stored is what can be tested; Windows keeps it as given.
  const auto output = run_command(helper_command({"grants"}));
  ASSERT_TRUE(output) << output.error().debug();
  EXPECT_EQ(output->status, ExitStatus::exited(0)) << output->err;
  EXPECT_EQ(output->out, "allow " + own_account() + "\n");
}

TEST(WindowsRunToCompletion, TheChildSharesTheAgentsConsoleOrHoldsOneAlone) {
  // With no creation flag a console program shares the agent's console. Where the agent has none
  // (a service), Windows gives the child a console of its own, which it holds alone, and Wine
  // gives it none: either way no console holds the child together with the agent.
  DWORD ids[64];
  const DWORD attached = GetConsoleProcessList(ids, 64);
  const auto output = run_command(helper_command({"console"}));
  ASSERT_TRUE(output) << output.error().debug();
  const size_t colon = output->out.find(':');
  ASSERT_NE(colon, std::string::npos) << output->out;
  const unsigned long child = std::stoul(output->out.substr(0, colon));
  const std::set<unsigned long> sharing = numbers_in(output->out.substr(colon + 1));
  if (attached == 0) {
    EXPECT_TRUE(sharing.empty() || sharing == std::set<unsigned long>{child}) << output->out;
  } else {
    EXPECT_TRUE(sharing.contains(GetCurrentProcessId())) << output->out;
    EXPECT_TRUE(sharing.contains(child)) << output->out;
  }
}

TEST(WindowsRunToCompletion, CancellationEndsTheChildBeforeItReturns) {
  TempDir folder;
  asio::io_context context;
  std::exception_ptr failure;
  Handle child;
  const auto output = run_awaitable(context, run_to_completion(helper_command({"sleep", (folder / "pid").string()})),
                                    &failure, [&] { child = process_named_in(folder / "pid"); });
  ASSERT_TRUE(child);
  EXPECT_FALSE(output);
  expect_aborted(failure);
  EXPECT_TRUE(has_ended(child));
}

TEST(WindowsRunToCompletion, CancellationEndsAGrandchildThatHoldsTheStreams) {
  TempDir folder;
  asio::io_context context;
  std::exception_ptr failure;
  Handle grandchild;
  // The helper ends at once; the grandchild it leaves behind keeps both output pipes open, as
  // a tool past the command runner's time limit might.
  const auto output =
      run_awaitable(context, run_to_completion(helper_command({"grandchild", (folder / "pid").string(), "inherit"})),
                    &failure, [&] { grandchild = process_named_in(folder / "pid"); });
  ASSERT_TRUE(grandchild);
  EXPECT_FALSE(output);
  expect_aborted(failure);
  EXPECT_TRUE(ends_soon(grandchild)) << "the grandchild outlived its parent's cancellation";
  TerminateProcess(grandchild.get(), 1);  // one that outlived it would keep ctest waiting under Wine
}

TEST(WindowsChildProcess, AStreamEndsWhenTheGrandchildThatHoldsItHasGone) {
  TempDir folder;
  asio::io_context context;
  auto child = ChildProcess::spawn(context.get_executor(),
                                   helper_command({"grandchild", (folder / "pid").string(), "inherit"}));
  ASSERT_TRUE(child) << child.error().debug();
  std::optional<Result<std::string, OsError>> out;
  std::optional<Result<ExitStatus, OsError>> status;
  asio::co_spawn(context, child->read_stdout(), [&](std::exception_ptr, Result<std::string, OsError> read) {
    out.emplace(std::move(read));
  });
  asio::co_spawn(context, child->wait(), [&](std::exception_ptr, Result<ExitStatus, OsError> waited) {
    status.emplace(std::move(waited));
  });
  run_io_until(context, [&] { return status.has_value(); });
  ASSERT_TRUE(*status) << (*status).error().debug();
  EXPECT_EQ(**status, ExitStatus::exited(0));
  const Handle grandchild = process_named_in(folder / "pid");
  ASSERT_TRUE(grandchild);
  context.poll();
  EXPECT_FALSE(out) << "the stream ended while the grandchild held it";

  TerminateProcess(grandchild.get(), 1);
  run_io_until(context, [&] { return out.has_value(); });
  ASSERT_TRUE(*out) << (*out).error().debug();
  EXPECT_EQ(**out, "");
}

TEST(WindowsRunToCompletion, ACompletedChildLeavesItsDetachedGrandchildRunning) {
  TempDir folder;
  const auto output = run_command(helper_command({"grandchild", (folder / "pid").string(), "detach"}));
  ASSERT_TRUE(output) << output.error().debug();
  EXPECT_TRUE(output->status.success());
  const Handle grandchild = process_named_in(folder / "pid");
  ASSERT_TRUE(grandchild);
  EXPECT_FALSE(has_ended(grandchild));
  TerminateProcess(grandchild.get(), 1);
  WaitForSingleObject(grandchild.get(), INFINITE);
}

TEST(WindowsChildProcess, DroppingARunningChildEndsIt) {
  TempDir folder;
  asio::io_context context;
  auto child = ChildProcess::spawn(context.get_executor(), helper_command({"sleep", (folder / "pid").string()}));
  ASSERT_TRUE(child) << child.error().debug();
  const Handle process = process_named_in(folder / "pid");
  ASSERT_TRUE(process);
  EXPECT_EQ(child->id(), static_cast<int>(GetProcessId(process.get())));
  std::optional<ChildProcess> dropped(std::move(*child));
  dropped.reset();
  context.run();
  EXPECT_TRUE(has_ended(process));
}

TEST(WindowsChildProcess, InheritsNoHandleButItsStandardOnes) {
  // An inheritable event of a name of its own: a child that inherited it sees that name behind
  // the same handle value.
  const std::string name = "vek-test-inherited-" + std::to_string(GetCurrentProcessId());
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const Handle event(CreateEventA(&inheritable, TRUE, FALSE, name.c_str()));
  ASSERT_TRUE(event);
  const std::string value = std::to_string(reinterpret_cast<uintptr_t>(event.get()));

  // The probe itself, through a start that hands over every inheritable handle (and no standard
  // ones, which would take its output to the test's).
  const std::string probe_line = "\"" + helper() + "\" handle " + value + " " + name;
  std::wstring line(probe_line.begin(), probe_line.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &startup, &started));
  const Handle probe(started.hProcess);
  CloseHandle(started.hThread);
  WaitForSingleObject(probe.get(), INFINITE);
  DWORD probe_code = 1;
  GetExitCodeProcess(probe.get(), &probe_code);
  ASSERT_EQ(probe_code, 0u) << "a child that inherits every handle sees the event";

  const auto output = run_command(helper_command({"handle", value, name}));
  ASSERT_TRUE(output) << output.error().debug();
  EXPECT_EQ(output->status, ExitStatus::exited(1)) << "the child sees " << output->out;
}

// Copies of the helper, which answers what it is told, by the names of the system's programs
// in the places a bare name is looked up in before or besides the system folders: the test's own
// folder, the current folder, and the first folder of PATH. Removed again with the object.
class PlantedPrograms {
 public:
  explicit PlantedPrograms(const std::vector<std::string>& names) {
    wchar_t own[MAX_PATH];
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    folders_ = {std::filesystem::path(own).parent_path(), planted_ / "current", planted_ / "path"};
    for (const auto& folder : folders_) {
      std::filesystem::create_directories(folder);
      for (const std::string& name : names) {
        const auto file = folder / (name.ends_with(".exe") ? name : name + ".exe");
        std::filesystem::copy_file(helper(), file, std::filesystem::copy_options::overwrite_existing);
        files_.push_back(file);
      }
    }
    previous_folder_ = std::filesystem::current_path();
    std::filesystem::current_path(folders_[1]);
    const char* path = std::getenv("PATH");
    environment_.set("PATH", (folders_[2].string() + ";" + (path != nullptr ? path : "")).c_str());
  }
  PlantedPrograms(const PlantedPrograms&) = delete;
  PlantedPrograms& operator=(const PlantedPrograms&) = delete;
  ~PlantedPrograms() {
    std::error_code ignored;
    std::filesystem::current_path(previous_folder_, ignored);
    for (const auto& file : files_) std::filesystem::remove(file, ignored);
  }

 private:
  TempDir planted_;
  std::vector<std::filesystem::path> folders_;
  std::vector<std::filesystem::path> files_;
  std::filesystem::path previous_folder_;
  testing::ScopedEnv environment_;
};

TEST(WindowsSystemPrograms, RunFromTheSystemFoldersAloneUnderTheNameGiven) {
  const testing::FakePrograms fakes;  // in the system folders
  const std::vector<std::string> programs = {"cmd", "powershell", "schtasks.exe"};
  const PlantedPrograms planted(programs);
  for (const std::string& program : programs) {
    // A planted helper would write "planted" and exit with 7; the fake writes nothing here.
    const auto output = run_command({program, {"write", "planted", "", "7"}, true});
    ASSERT_TRUE(output) << program << ": " << output.error().debug();
    EXPECT_EQ(output->out, "") << program << " ran from outside the system folders";
    EXPECT_EQ(output->status, ExitStatus::exited(0)) << program;
    EXPECT_EQ(fakes.calls(program), (std::vector<std::vector<std::string>>{{"write", "planted", "", "7"}})) << program;
  }
}

TEST(WindowsSystemPrograms, WorkInTheSystemFolder) {
  // cmd looks for the programs its command names in its working folder first: not the agent's.
  const testing::FakePrograms fakes;  // the current folder is theirs
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(length, 0u);
  for (const std::string program : {"cmd", "powershell", "schtasks.exe"}) {
    const auto output = run_command({program, {}, true});
    ASSERT_TRUE(output) << program << ": " << output.error().debug();
    const auto folders = fakes.working_folders(program);
    ASSERT_EQ(folders.size(), 1u) << program;
    const std::wstring folder = folders[0].wstring();
    EXPECT_EQ(CompareStringOrdinal(folder.c_str(), -1, system, static_cast<int>(length), TRUE), CSTR_EQUAL)
        << program << " worked in " << folders[0].string();
  }
}

TEST(WindowsSystemPrograms, OneTheSystemFoldersLackIsNotFoundThoughPlantedElsewhere) {
  const PlantedPrograms planted({"vek-absent-system-program"});
  const auto output = run_command({"vek-absent-system-program", {"write", "planted", "", "7"}, true});
  ASSERT_FALSE(output) << output->out;
  EXPECT_EQ(output.error().code(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace vekagent::platform
