#pragma once

// Child processes of the agent: started from an argument vector (never through a shell) with
// standard input from the null device, standard output and standard error captured, none of
// the agent's other descriptors or handles, and (POSIX) an empty signal mask and default signal
// dispositions. The exit and the output are awaited on the io_context. A child that is dropped
// before it has completed is killed with every process it started (POSIX: its process group;
// Windows: its job object), and reaped without ever blocking the caller's thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/os_error.h"
#include "base/result.h"

namespace vekagent::platform {

struct Command {
  // A program with a folder in it is run from there; a bare name is looked up as the system
  // does (POSIX: through PATH; Windows: the agent's folder, the current folder, the system
  // folders, then PATH, with ".exe" added when the name has no extension).
  std::string program;
  std::vector<std::string> arguments;
  // The program is one of the system's own (cmd, powershell, schtasks.exe), named without a
  // folder. Windows starts it from the system's folders alone, never from the agent's folder,
  // the current folder or PATH, where a planted program of the same name could be, and with the
  // system folder as its working folder, where cmd looks first for the programs it runs; the
  // command line still starts with the name as given. POSIX looks it up as any bare name.
  bool system_program = false;
};

// How a child ended: its exit code, or (POSIX only) the signal that killed it.
class ExitStatus {
 public:
  // A clean exit (code 0); what a result holds before it is filled.
  ExitStatus() = default;
  static ExitStatus exited(std::uint32_t code) { return ExitStatus(code, std::nullopt); }
  static ExitStatus killed_by(int signal) { return ExitStatus(std::nullopt, signal); }

  // Absent when a signal ended the child.
  std::optional<std::uint32_t> code() const { return code_; }
  std::optional<int> signal() const { return signal_; }
  bool success() const { return code_ == 0u; }

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;

 private:
  ExitStatus(std::optional<std::uint32_t> code, std::optional<int> signal) : code_(code), signal_(signal) {}
  std::optional<std::uint32_t> code_ = 0u;
  std::optional<int> signal_;
};

// A finished child: its exit status and every byte it wrote to each stream.
struct ProcessOutput {
  ExitStatus status;
  std::string out;
  std::string err;
};

class ChildProcess {
 public:
  // Starts the command with its output pipes and exit wait bound to `executor`.
  static Result<ChildProcess, OsError> spawn(const boost::asio::any_io_executor& executor, const Command& command);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  // Kills a child that has not completed (exited, and both streams at their end) together with
  // its descendants, and reaps it: at once when it has gone, else on the io_context once it has.
  ~ChildProcess();

  int id() const;

  // Each reads its stream to the end, however long the child (or a process it started that
  // holds the stream) keeps it open. A cancelled read ends with operation_aborted, as every
  // cancelled await does.
  boost::asio::awaitable<Result<std::string, OsError>> read_stdout();
  boost::asio::awaitable<Result<std::string, OsError>> read_stderr();
  // Waits for the child to exit. It is reaped once its streams have ended too.
  boost::asio::awaitable<Result<ExitStatus, OsError>> wait();

 private:
  struct State;
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Whether starting a batch file (".bat", ".cmd") runs the system's command interpreter, which
// reads the arguments by rules of its own (Windows).
bool runs_batch_files_through_interpreter();

// Starts the command on the awaiting coroutine's executor and collects all of its standard
// output, all of its standard error and its exit status. Cancelled through the awaiting
// coroutine's cancellation slot, it kills and reaps the child and ends with operation_aborted.
boost::asio::awaitable<Result<ProcessOutput, OsError>> run_to_completion(Command command);

}  // namespace vekagent::platform
