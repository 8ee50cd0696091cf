// Child processes on Windows: CreateProcessW handing the child only its own pipe ends, each
// child in a job object of its own, the output read from overlapped named pipes and the exit
// awaited, all through the io_context's completion port with no thread per child.

#include "platform/process.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <boost/asio/windows/stream_handle.hpp>
#include <boost/system/system_error.hpp>

#include "platform/random.h"
#include "platform/system_errors.h"
#include "platform/windows/system_error.h"
#include "platform/windows/wide.h"
#include "platform/windows_command_line.h"

namespace vekagent::platform {

namespace asio = boost::asio;

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
// A handle that is closed when it goes; never INVALID_HANDLE_VALUE.
using Handle = std::unique_ptr<void, HandleCloser>;

constexpr DWORD kPipeBufferBytes = 64 * 1024;

// For the handles made for the child: the attribute list that names what it inherits takes only
// inheritable handles, and then keeps every other handle the agent holds from it.
SECURITY_ATTRIBUTES inheritable() { return {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

struct Pipe {
  Handle read_end;   // the agent's: overlapped, never inherited
  Handle write_end;  // the child's: inheritable
};

// A pipe name of this process's own: its id, a random tag drawn once (a child that outlived an
// earlier agent of the same id may still hold a pipe of that agent's open), and a count.
std::wstring unique_pipe_name() {
  static const std::uint64_t tag = [] {
    std::uint64_t drawn = 0;
    fill_random(std::as_writable_bytes(std::span(&drawn, 1)));
    return drawn;
  }();
  static std::atomic<std::uint64_t> created = 0;
  return L"\\\\.\\pipe\\vekagent-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(tag) + L"-" +
         std::to_wstring(created.fetch_add(1) + 1);
}

// Anonymous pipes cannot be read overlapped, so this is a named pipe.
// FILE_FLAG_FIRST_PIPE_INSTANCE fails rather than join a pipe of the same name that another
// process made first; with one instance, connected at once, no other process can connect to it.
Result<Pipe, OsError> make_output_pipe() {
  const std::wstring name = unique_pipe_name();
  const HANDLE server = CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, kPipeBufferBytes, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE) return unexpected(windows::last_error());
  Handle read_end(server);
  SECURITY_ATTRIBUTES attributes = inheritable();
  const HANDLE client = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &attributes, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
  if (client == INVALID_HANDLE_VALUE) return unexpected(windows::last_error());
  return Pipe{std::move(read_end), Handle(client)};
}

Result<Handle, OsError> open_null_input() {
  SECURITY_ATTRIBUTES attributes = inheritable();
  const HANDLE null = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (null == INVALID_HANDLE_VALUE) return unexpected(windows::last_error());
  return Handle(null);
}

// A process attribute list that names the handles the child inherits, and nothing more.
class InheritedHandles {
 public:
  explicit InheritedHandles(const std::array<HANDLE, 3>& handles) : handles_(handles) {}
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (initialized_) DeleteProcThreadAttributeList(list());
  }

  Result<LPPROC_THREAD_ATTRIBUTE_LIST, OsError> attribute_list() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size / sizeof(storage_[0]) + 1);
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) return unexpected(windows::last_error());
    initialized_ = true;
    if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   sizeof(handles_), nullptr, nullptr)) {
      return unexpected(windows::last_error());
    }
    return list();
  }

 private:
  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

  std::array<HANDLE, 3> handles_;  // the list points here until it is deleted
  std::vector<std::max_align_t> storage_;
  bool initialized_ = false;
};

// A cancelled await throws, as every cancelled Asio await does; other failures are values.
void throw_if_aborted(const boost::system::error_code& error) {
  if (error == asio::error::operation_aborted) throw boost::system::system_error(error);
}

OsError os_error(const boost::system::error_code& error) { return os_error_from_code(error.value()); }

// Hands the handle to the Asio object, which closes it from then on.
template <class AsioHandle>
boost::system::error_code adopt(AsioHandle& object, Handle& handle) {
  boost::system::error_code error;
  object.assign(handle.get(), error);
  if (!error) handle.release();
  return error;
}

}  // namespace

struct ChildProcess::State {
  State(const asio::any_io_executor& executor, Handle job_handle, DWORD process_id)
      : job(std::move(job_handle)), process(executor), pid(process_id), out(executor), err(executor) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // The child has exited and both streams have ended.
  bool completed() const { return exited && out_ended && err_ended; }

  // Ends what is left of a child that did not complete (it passed its time limit or its wait
  // was dropped): its job is terminated, which ends every process it started that has not left
  // the job. A child that completed leaves the processes it started running. The state, and with
  // it the process handle, stays until the child has gone, by the io_context when that is not at
  // once (termination is asynchronous), so that once the io_context has nothing more to do the
  // child holds no file any more.
  static void finish(std::unique_ptr<State> state) {
    if (!state->completed()) TerminateJobObject(state->job.get(), 1);
    boost::system::error_code ignored;
    state->out.close(ignored);
    state->err.close(ignored);
    if (WaitForSingleObject(state->process.native_handle(), 0) == WAIT_OBJECT_0) return;
    auto& process = state->process;
    process.async_wait([state = std::move(state)](const boost::system::error_code&) {});
  }

  asio::awaitable<Result<ExitStatus, OsError>> wait() {
    // The wait on an object handle takes no cancellation slot of its own: the coroutine's
    // cancellation cancels it here.
    asio::cancellation_slot slot = (co_await asio::this_coro::cancellation_state).slot();
    if (slot.is_connected()) slot.assign([this](asio::cancellation_type) { process.cancel(); });
    auto [error] = co_await process.async_wait(asio::as_tuple(asio::use_awaitable));
    if (slot.is_connected()) slot.clear();
    throw_if_aborted(error);
    if (error) co_return unexpected(os_error(error));
    DWORD code = 0;
    if (!GetExitCodeProcess(process.native_handle(), &code)) co_return unexpected(windows::last_error());
    exited = true;
    co_return ExitStatus::exited(code);
  }

  asio::awaitable<Result<std::string, OsError>> read_to_end(asio::windows::stream_handle& stream, bool& ended) {
    std::string text;
    std::array<char, 16384> buffer;
    for (;;) {
      auto [error, got] = co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      text.append(buffer.data(), got);
      // A pipe whose every writer has closed it reads as broken.
      if (error == asio::error::broken_pipe || error == asio::error::eof) {
        ended = true;
        co_return text;
      }
      throw_if_aborted(error);
      if (error) co_return unexpected(os_error(error));
    }
  }

  Handle job;
  asio::windows::object_handle process;
  DWORD pid;
  asio::windows::stream_handle out;
  asio::windows::stream_handle err;
  bool exited = false;
  bool out_ended = false;
  bool err_ended = false;
};

Result<ChildProcess, OsError> ChildProcess::spawn(const asio::any_io_executor& executor, const Command& command) {
  auto out = make_output_pipe();
  if (!out) return unexpected(out.error());
  auto err = make_output_pipe();
  if (!err) return unexpected(err.error());
  auto null_input = open_null_input();
  if (!null_input) return unexpected(null_input.error());
  const HANDLE created_job = CreateJobObjectW(nullptr, nullptr);
  if (created_job == nullptr) return unexpected(windows::last_error());
  Handle job(created_job);

  InheritedHandles inherited({null_input->get(), out->write_end.get(), err->write_end.get()});
  auto attributes = inherited.attribute_list();
  if (!attributes) return unexpected(attributes.error());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_input->get();
  startup.StartupInfo.hStdOutput = out->write_end.get();
  startup.StartupInfo.hStdError = err->write_end.get();
  startup.lpAttributeList = *attributes;

  // The program is the command line's first word, so that a bare name is looked up as Windows
  // does (see Command).
  std::wstring line = windows::to_wide(windows_command_line(command.program, command.arguments));
  PROCESS_INFORMATION created{};
  // Suspended until it is in its job, so that every process it starts joins the job too.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &startup.StartupInfo, &created)) {
    return unexpected(windows::last_error());
  }
  Handle process(created.hProcess);
  const Handle thread(created.hThread);
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    const OsError error = windows::last_error();
    TerminateProcess(process.get(), 1);
    return unexpected(error);
  }
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const OsError error = windows::last_error();
    TerminateJobObject(job.get(), 1);
    return unexpected(error);
  }
  // From here the state ends the child and its job when it is dropped. The child's pipe ends
  // close with `out` and `err`: the pipes end once the child, and what it started, close theirs.
  auto state = std::make_unique<State>(executor, std::move(job), created.dwProcessId);
  boost::system::error_code error = adopt(state->process, process);
  if (!error) error = adopt(state->out, out->read_end);
  if (!error) error = adopt(state->err, err->read_end);
  if (error) return unexpected(os_error(error));
  return ChildProcess(std::move(state));
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (state_) State::finish(std::move(state_));
    state_ = std::move(other.state_);
  }
  return *this;
}
ChildProcess::~ChildProcess() {
  if (state_) State::finish(std::move(state_));
}

int ChildProcess::id() const { return static_cast<int>(state_->pid); }

asio::awaitable<Result<std::string, OsError>> ChildProcess::read_stdout() {
  return state_->read_to_end(state_->out, state_->out_ended);
}

asio::awaitable<Result<std::string, OsError>> ChildProcess::read_stderr() {
  return state_->read_to_end(state_->err, state_->err_ended);
}

asio::awaitable<Result<ExitStatus, OsError>> ChildProcess::wait() { return state_->wait(); }

}  // namespace vekagent::platform
