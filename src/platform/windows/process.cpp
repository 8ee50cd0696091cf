// Child processes on Windows: CreateProcessW handing the child only its own pipe ends, each
// child in a job object of its own, the output read from overlapped named pipes that only the
// agent's account can open, and the exit awaited, all through the io_context's completion port
// with no thread per child. The system's own programs are started from its folders alone, and
// work in the system folder.

#include "platform/child_system.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <boost/asio/windows/stream_handle.hpp>

#include "platform/random.h"
#include "platform/system_errors.h"
#include "platform/windows/handle.h"
#include "platform/windows/security.h"
#include "platform/windows/wide.h"
#include "platform/windows_command_line.h"

namespace vekagent::platform::child_system {

namespace asio = boost::asio;

namespace {

using Handle = windows::Handle;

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

// Anonymous pipes cannot be read overlapped, so this is a named pipe. Only the agent's own
// account may open it: between its creation and the agent's own connection no other account
// can. FILE_FLAG_FIRST_PIPE_INSTANCE fails rather than join a pipe of the same name that another
// process made first; with one instance, connected at once, no other process can connect to it.
Result<Pipe, OsError> make_output_pipe() {
  const auto security = windows::account_only_security();
  if (!security) return unexpected(security.error());
  SECURITY_ATTRIBUTES own{sizeof(SECURITY_ATTRIBUTES), security->get(), FALSE};
  const std::wstring name = unique_pipe_name();
  const HANDLE server = CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, kPipeBufferBytes, 0, &own);
  if (server == INVALID_HANDLE_VALUE) return unexpected(last_os_error());
  Handle read_end(server);
  SECURITY_ATTRIBUTES attributes = inheritable();
  const HANDLE client = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &attributes, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
  if (client == INVALID_HANDLE_VALUE) return unexpected(last_os_error());
  return Pipe{std::move(read_end), Handle(client)};
}

Result<Handle, OsError> open_null_input() {
  SECURITY_ATTRIBUTES attributes = inheritable();
  const HANDLE null = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (null == INVALID_HANDLE_VALUE) return unexpected(last_os_error());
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
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) return unexpected(last_os_error());
    initialized_ = true;
    if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   sizeof(handles_), nullptr, nullptr)) {
      return unexpected(last_os_error());
    }
    return list();
  }

 private:
  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

  std::array<HANDLE, 3> handles_;  // the list points here until it is deleted
  std::vector<std::max_align_t> storage_;
  bool initialized_ = false;
};

// Hands the handle to the Asio object, which closes it from then on.
template <class AsioHandle>
boost::system::error_code adopt(AsioHandle& object, Handle& handle) {
  boost::system::error_code error;
  object.assign(handle.get(), error);
  if (!error) handle.release();
  return error;
}

// The system folder ("C:\Windows\System32").
Result<std::wstring, OsError> system_folder() {
  const UINT size = GetSystemDirectoryW(nullptr, 0);
  std::wstring path(size, L'\0');
  const UINT length = GetSystemDirectoryW(path.data(), size);
  if (length == 0 || length >= size) return unexpected(last_os_error());
  path.resize(length);
  return path;
}

// Where the system keeps a program of its own that the agent runs by its bare name: in the
// system folder, PowerShell in a folder of its own below it; ".exe" is added to a name without
// an extension, as the system does.
Result<std::wstring, OsError> system_program_path(std::string_view program, const std::wstring& system_folder) {
  if (program.find_first_of("\\/:") != std::string_view::npos) {
    return unexpected(os_error_from_code(ERROR_INVALID_NAME));
  }
  std::wstring file = windows::to_wide(program);
  if (std::filesystem::path(file).extension().empty()) file += L".exe";
  std::wstring path = system_folder;
  if (CompareStringOrdinal(file.c_str(), -1, L"powershell.exe", -1, TRUE) == CSTR_EQUAL) {
    path += L"\\WindowsPowerShell\\v1.0";
  }
  return path + L"\\" + file;
}

}  // namespace

struct Child {
  Child(const asio::any_io_executor& executor, Handle job_handle, DWORD process_id)
      : job(std::move(job_handle)), process(executor), pid(process_id), out(executor), err(executor) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  Handle job;
  asio::windows::object_handle process;
  DWORD pid;
  asio::windows::stream_handle out;
  asio::windows::stream_handle err;
  bool completed = false;
};

// A child that did not complete (it passed its time limit or its wait was dropped) has its job
// terminated, which ends every process it started that has not left the job; one that completed
// leaves the processes it started running. The process handle is kept until the child has
// gone, by the io_context when that is not at once (termination is asynchronous), so that once
// the io_context has nothing more to do the child holds no file any more.
void End::operator()(Child* ending) const {
  std::unique_ptr<Child> child(ending);
  if (!child->completed) TerminateJobObject(child->job.get(), 1);
  boost::system::error_code ignored;
  child->out.close(ignored);
  child->err.close(ignored);
  if (WaitForSingleObject(child->process.native_handle(), 0) == WAIT_OBJECT_0) return;
  auto& process = child->process;
  process.async_wait([child = std::move(child)](const boost::system::error_code&) {});
}

Result<OwnedChild, OsError> spawn(const asio::any_io_executor& executor, const Command& command) {
  // A system program also works in the system folder: cmd looks for the programs its command
  // names there before PATH, never in the agent's current folder.
  std::optional<std::wstring> application;
  std::optional<std::wstring> working_folder;
  if (command.system_program) {
    auto folder = system_folder();
    if (!folder) return unexpected(folder.error());
    auto path = system_program_path(command.program, *folder);
    if (!path) return unexpected(path.error());
    application = std::move(*path);
    working_folder = std::move(*folder);
  }
  auto out = make_output_pipe();
  if (!out) return unexpected(out.error());
  auto err = make_output_pipe();
  if (!err) return unexpected(err.error());
  auto null_input = open_null_input();
  if (!null_input) return unexpected(null_input.error());
  const HANDLE created_job = CreateJobObjectW(nullptr, nullptr);
  if (created_job == nullptr) return unexpected(last_os_error());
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

  // A system program is the file of the system folder, and the command line starts with its
  // name as given; any other program is the command line's first word, so that a bare name is
  // looked up as Windows does (see Command).
  std::wstring line = windows::to_wide(windows_command_line(command.program, command.arguments));
  PROCESS_INFORMATION created{};
  // Suspended until it is in its job, so that every process it starts joins the job too. No
  // other creation flag: a console program shares the agent's console, and where the agent has
  // none (a service) Windows gives it a console of its own.
  if (!CreateProcessW(application ? application->c_str() : nullptr, line.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                      working_folder ? working_folder->c_str() : nullptr, &startup.StartupInfo, &created)) {
    return unexpected(last_os_error());
  }
  Handle process(created.hProcess);
  const Handle thread(created.hThread);
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    const OsError error = last_os_error();
    TerminateProcess(process.get(), 1);
    return unexpected(error);
  }
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const OsError error = last_os_error();
    TerminateJobObject(job.get(), 1);
    return unexpected(error);
  }
  // From here the child and its job are ended when it is dropped. The child's pipe ends close
  // with `out` and `err`: the pipes end once the child, and what it started, close theirs.
  OwnedChild child(new Child(executor, std::move(job), created.dwProcessId));
  boost::system::error_code error = adopt(child->process, process);
  if (!error) error = adopt(child->out, out->read_end);
  if (!error) error = adopt(child->err, err->read_end);
  if (error) return unexpected(os_error(error));
  return child;
}

int id(const Child& child) { return static_cast<int>(child.pid); }

asio::awaitable<Result<ExitStatus, OsError>> wait(Child& child) {
  // The wait on an object handle takes no cancellation slot of its own: the coroutine's
  // cancellation cancels it here.
  asio::cancellation_slot slot = (co_await asio::this_coro::cancellation_state).slot();
  if (slot.is_connected()) slot.assign([&child](asio::cancellation_type) { child.process.cancel(); });
  auto [error] = co_await child.process.async_wait(asio::as_tuple(asio::use_awaitable));
  if (slot.is_connected()) slot.clear();
  throw_if_aborted(error);
  if (error) co_return unexpected(os_error(error));
  DWORD code = 0;
  if (!GetExitCodeProcess(child.process.native_handle(), &code)) co_return unexpected(last_os_error());
  co_return ExitStatus::exited(code);
}

asio::awaitable<Read> read_some(Child& child, Stream stream, asio::mutable_buffer buffer) {
  auto& pipe = stream == Stream::Out ? child.out : child.err;
  auto [error, got] = co_await pipe.async_read_some(buffer, asio::as_tuple(asio::use_awaitable));
  co_return Read{error, got};
}

void completed(Child& child) { child.completed = true; }

}  // namespace vekagent::platform::child_system


namespace vekagent::platform {

bool runs_batch_files_through_interpreter() { return true; }

}  // namespace vekagent::platform
