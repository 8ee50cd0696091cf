// The service controller on a systemd host.
//
// A service is a unit file `<name>.service` in the unit folder (/etc/systemd/system, or the
// folder named by VEK_SYSTEMD_UNIT_DIR), enabled so that it starts at boot. `systemctl` is
// run by name through PATH. A running service talks to systemd through NOTIFY_SOCKET and
// receives its stop control as SIGTERM.

#include "platform/service_control.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/posix/fd.h"
#include "platform/posix/systemd_unit.h"
#include "platform/posix/text.h"
#include "platform/process.h"
#include "platform/system_errors.h"

namespace vekagent::platform {
namespace {

// Where unit files go when VEK_SYSTEMD_UNIT_DIR is unset or empty.
constexpr const char* kDefaultUnitFolder = "/etc/systemd/system";

// Gives the controller's error codes a fixed kind and message, so callers can match them by code
// or kind; any other code is left to os_error_from_code.
OsError service_error(int code) {
  switch (code) {
    case kErrorAccessDenied:
      return OsError::with_message(code, ErrorKind::PermissionDenied, "Access is denied.");
    case kErrorServiceDoesNotExist:
      return OsError::with_message(code, ErrorKind::Other,
                                   "The specified service does not exist as an installed service.");
    case kErrorFailedServiceControllerConnect:
      return OsError::with_message(code, ErrorKind::Other,
                                   "The service process could not connect to the service controller.");
    case kErrorServiceExists:
      return OsError::with_message(code, ErrorKind::AlreadyExists, "The specified service already exists.");
    default:
      return os_error_from_code(code);
  }
}

// A refused file operation is the controller's access denied; anything else stays as it is.
OsError file_error(int errnum) {
  if (errnum == EACCES || errnum == EPERM) return service_error(kErrorAccessDenied);
  return os_error_from_code(errnum);
}

// Runs a program found through PATH to its end on a runtime of its own: the service commands
// are synchronous.
Result<ProcessOutput, OsError> run_program(Command command) {
  // A fresh io_context for each call: run() returns once the spawned coroutine has finished and
  // nothing else is queued, and by then its handler has set result.
  boost::asio::io_context context;
  std::optional<Result<ProcessOutput, OsError>> result;
  boost::asio::co_spawn(context, run_to_completion(std::move(command)),
                        [&result](std::exception_ptr failure, Result<ProcessOutput, OsError> output) {
                          // Nothing but an allocation can throw in there.
                          result = failure ? unexpected(OsError::from_kind(ErrorKind::OutOfMemory)) : std::move(output);
                        });
  context.run();
  // run() comes back only after the coroutine's completion handler has run, so result holds a
  // value here.
  return std::move(*result);
}

// Whether any of the phrases occurs anywhere in the text, as a plain substring with letter case
// kept.
bool mentions(std::string_view text, std::initializer_list<std::string_view> phrases) {
  for (const std::string_view phrase : phrases) {
    if (text.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

// The error of a systemctl run that did not succeed, told by what it printed.
OsError systemctl_failure(const Command& command, const ProcessOutput& output) {
  // The cause is told from the standard error text, denial phrases first: text holding "Access
  // denied" becomes kErrorAccessDenied even if it also holds "not found".
  if (mentions(output.err, {"Access denied", "authentication required", "Permission denied"})) {
    return service_error(kErrorAccessDenied);
  }
  if (mentions(output.err, {"not loaded", "does not exist", "not found"})) {
    return service_error(kErrorServiceDoesNotExist);
  }
  // Any other failure keeps the exit code or signal in its message, e.g. "systemctl enable
  // --no-ask-password x.service exited with status 1: " followed by the trimmed standard error.
  const std::string ending = output.status.code()
                                 ? fmt::format("exited with status {}", *output.status.code())
                                 : fmt::format("was killed by signal {}", output.status.signal().value_or(0));
  return OsError::custom(ErrorKind::Other, fmt::format("{} {} {}: {}", command.program, fmt::join(command.arguments, " "),
                                                       ending, trim(output.err)));
}

// Runs systemctl with the arguments and answers its standard output.
Result<std::string, OsError> systemctl(std::vector<std::string> arguments) {
  Command command{"systemctl", std::move(arguments)};
  auto output = run_program(command);
  if (!output) return unexpected(output.error());
  // A run that exits with a status other than 0, or by a signal, is an error even though its
  // output was read.
  if (!output->status.success()) return unexpected(systemctl_failure(command, *output));
  return std::move(output->out);
}

std::filesystem::path unit_folder() {
  // An empty VEK_SYSTEMD_UNIT_DIR counts as unset.
  const char* configured = std::getenv("VEK_SYSTEMD_UNIT_DIR");
  return configured != nullptr && *configured != '\0' ? configured : kDefaultUnitFolder;
}

// E.g. "x" gives "x.service".
std::string unit_name(std::string_view service_name) { return fmt::format("{}.service", service_name); }

Result<void, OsError> check_writable(const std::filesystem::path& folder) {
  // access checks with the real user and group ids; a refusal becomes the controller's access
  // denied through file_error.
  if (::access(folder.c_str(), W_OK) != 0) return unexpected(file_error(errno));
  return {};
}

Result<void, OsError> write_new_file(const std::filesystem::path& path, std::string_view text) {
  // O_EXCL refuses an existing unit file, which becomes ServiceExists; 0644, before the umask,
  // makes the file readable by every user.
  Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (file.get() < 0) {
    if (errno == EEXIST) return unexpected(service_error(kErrorServiceExists));
    return unexpected(file_error(errno));
  }
  while (!text.empty()) {
    // write may take only part of the text; the loop goes on from where it stopped and retries a
    // write cut short by a signal.
    const ssize_t written = ::write(file.get(), text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const OsError error = file_error(errno);
      ::unlink(path.c_str());
      return unexpected(error);
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

Result<ServiceState, OsError> state_from_active_state(std::string_view active_state) {
  // Maps systemd's ActiveState values; e.g. "reloading" counts as running and "failed" as stopped,
  // and any value not listed is an InvalidData error.
  if (active_state == "active" || active_state == "reloading") return ServiceState::Running;
  if (active_state == "inactive" || active_state == "failed" || active_state == "maintenance") {
    return ServiceState::Stopped;
  }
  if (active_state == "activating") return ServiceState::StartPending;
  if (active_state == "deactivating") return ServiceState::StopPending;
  return unexpected(
      OsError::custom(ErrorKind::InvalidData, fmt::format("unknown service state \"{}\"", active_state)));
}

}  // namespace

struct ServiceManager::Handle {
  // The folder where unit files are created and looked up, fixed when the manager is opened.
  std::filesystem::path unit_folder;
};

struct Service::Handle {
  // unit_name is what systemctl is given; unit_file is the path that remove unlinks.
  std::string unit_name;
  std::filesystem::path unit_file;
};

ServiceManager::ServiceManager(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ServiceManager::ServiceManager(ServiceManager&&) noexcept = default;
ServiceManager& ServiceManager::operator=(ServiceManager&&) noexcept = default;
ServiceManager::~ServiceManager() = default;

Service::Service(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Service::Service(Service&&) noexcept = default;
Service& Service::operator=(Service&&) noexcept = default;
Service::~Service() = default;

Result<ServiceManager, OsError> ServiceManager::open(std::uint32_t access) {
  auto folder = unit_folder();
  // Creating needs write access to the unit folder, checked at open so that a refusal comes before
  // anything is written; other access asks nothing of the folder.
  if (access & kManagerCreateService) {
    if (auto writable = check_writable(folder); !writable) return unexpected(writable.error());
  }
  return ServiceManager(std::make_unique<Handle>(Handle{std::move(folder)}));
}

Result<void, OsError> ServiceManager::create_service(const ServiceDefinition& definition) const {
  const auto unit_file = handle_->unit_folder / unit_name(definition.name);
  // The unit file is written before systemd is told, since daemon-reload reads it; an existing
  // unit gives ServiceExists and nothing else is touched.
  if (auto written = write_new_file(unit_file, posix::unit_file_text(definition)); !written) {
    return unexpected(written.error());
  }
  // daemon-reload makes systemd see the new unit, then enable links it in to start at boot;
  // --no-ask-password makes a missing privilege fail instead of prompting.
  auto enabled = systemctl({"daemon-reload", "--no-ask-password"}).and_then([&](const std::string&) {
    return systemctl({"enable", "--no-ask-password", unit_name(definition.name)});
  });
  if (!enabled) {
    ::unlink(unit_file.c_str());
    return unexpected(enabled.error());
  }
  return {};
}

Result<Service, OsError> ServiceManager::open_service(std::string_view name, std::uint32_t access) const {
  const auto unit_file = handle_->unit_folder / unit_name(name);
  struct stat status {};
  // lstat looks at the unit file's own name, a link included, without reading it; only a missing
  // name means the service does not exist.
  if (::lstat(unit_file.c_str(), &status) != 0) {
    if (errno == ENOENT) return unexpected(service_error(kErrorServiceDoesNotExist));
    return unexpected(file_error(errno));
  }
  // Deleting unlinks the unit file, so it needs a writable unit folder, checked here before any
  // systemctl run.
  if (access & kServiceDelete) {
    if (auto writable = check_writable(handle_->unit_folder); !writable) return unexpected(writable.error());
  }
  return Service(std::make_unique<Service::Handle>(Service::Handle{unit_name(name), unit_file}));
}

Result<ServiceState, OsError> Service::query_state() const {
  // With --value only the state itself is printed, e.g. "active" and a newline, which is trimmed
  // before it is mapped.
  return systemctl({"show", "--property=ActiveState", "--value", handle_->unit_name})
      .and_then([](const std::string& out) { return state_from_active_state(trim(out)); });
}

Result<void, OsError> Service::send_stop_control() const {
  // --no-block queues the stop and returns without waiting for the unit to stop; query_state tells
  // when it has.
  return systemctl({"stop", "--no-block", "--no-ask-password", handle_->unit_name}).map([](const std::string&) {});
}

Result<void, OsError> Service::remove() const {
  // Disable runs while the unit file still exists, then the file goes, then daemon-reload makes
  // systemd forget the unit; a failed disable leaves everything in place.
  if (auto disabled = systemctl({"disable", "--no-ask-password", handle_->unit_name}); !disabled) {
    return unexpected(disabled.error());
  }
  if (::unlink(handle_->unit_file.c_str()) != 0) return unexpected(file_error(errno));
  return systemctl({"daemon-reload", "--no-ask-password"}).map([](const std::string&) {});
}

namespace {

// A socket address with the exact length to give sendto, which for an abstract name must not count
// a trailing NUL.
struct NotifyAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};

// NOTIFY_SOCKET names a datagram socket by path, or in the abstract namespace after "@".
std::optional<NotifyAddress> notify_address(std::string_view name) {
  NotifyAddress result;
  result.address.sun_family = AF_UNIX;
  // Refuses names of one character, names that would not fit in sun_path with room left over, and
  // names not starting with "/" or "@"; an unset NOTIFY_SOCKET, passed as empty, is refused here.
  if (name.size() < 2 || name.size() >= sizeof result.address.sun_path || (name[0] != '/' && name[0] != '@')) {
    return std::nullopt;
  }
  std::memcpy(result.address.sun_path, name.data(), name.size());
  // An abstract name starts with a NUL byte in place of the "@"; e.g. "@abc" becomes NUL, a, b, c.
  if (name[0] == '@') result.address.sun_path[0] = '\0';
  // The length is the offset of sun_path plus the name's bytes, with no terminating NUL counted.
  result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  return result;
}

// READY=1 tells systemd that start-up is done and STOPPING=1 that the service is shutting down;
// StartPending sends nothing.
std::optional<std::string_view> notify_message(ServiceState state) {
  switch (state) {
    case ServiceState::Running: return "READY=1";
    case ServiceState::StopPending:
    case ServiceState::Stopped: return "STOPPING=1";
    case ServiceState::StartPending: return std::nullopt;  // systemd knows a unit is starting
  }
  return std::nullopt;
}

// The process's status for the exit codes of a stopped report: systemd tells a failed service
// by a status other than 0.
int exit_status_of(const ServiceStatus& stopped) {
  constexpr std::uint32_t kLargestStatus = 255;
  // E.g. win32 code 0 gives 0; kErrorServiceSpecificError with its own code 3 gives 3; an own code
  // of 0 or 300, or any other win32 code, gives 1.
  if (stopped.win32_exit_code == 0) return 0;
  const std::uint32_t own = stopped.service_specific_exit_code;
  if (stopped.win32_exit_code == kErrorServiceSpecificError && own != 0 && own <= kLargestStatus) {
    return static_cast<int>(own);
  }
  return 1;
}

// What a service that never reported itself stopped ends with.
constexpr int kNeverStoppedStatus = 1;

// Sends status reports through the socket and address of the NotifyConnection and writes its exit
// status, all by reference, so the handle must not be used once that connection is gone.
class NotifyStatusHandle final : public ServiceStatusHandle {
 public:
  NotifyStatusHandle(const Fd& socket, const NotifyAddress& address, int& exit_status)
      : socket_(socket), address_(address), exit_status_(exit_status) {}

  Result<void, OsError> set_status(const ServiceStatus& status) override {
    // The exit status of a stopped report is kept before anything is sent, so it counts even when
    // sendto fails; the service thread writes it and the dispatcher reads it after join.
    if (status.current_state == ServiceState::Stopped) exit_status_ = exit_status_of(status);
    const auto message = notify_message(status.current_state);
    if (!message) return {};
    const auto* address = reinterpret_cast<const sockaddr*>(&address_.address);
    // The socket is unconnected, so each report names the address; MSG_NOSIGNAL keeps a failed
    // send from raising SIGPIPE.
    if (::sendto(socket_.get(), message->data(), message->size(), MSG_NOSIGNAL, address, address_.length) < 0) {
      return unexpected(last_os_error());
    }
    return {};
  }

 private:
  const Fd& socket_;
  const NotifyAddress& address_;
  int& exit_status_;
};

// Adds one to the eventfd's counter, which makes it readable to poll; a write cut short by a
// signal is tried again.
void signal_event(const Fd& event) {
  const std::uint64_t one = 1;
  while (::write(event.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Lives on the dispatcher's stack for the whole run: the service thread registers its handler
// through it, and the dispatcher thread hands over stop controls through deliver, both under
// mutex_.
class NotifyConnection final : public ServiceControllerConnection {
 public:
  NotifyConnection(std::string_view service_name, Fd socket, NotifyAddress address, const Fd& registered)
      : service_name_(service_name), socket_(std::move(socket)), address_(address), registered_(registered) {}

  Result<std::unique_ptr<ServiceStatusHandle>, OsError> register_control_handler(
      std::string_view service_name, ServiceControlHandler handler) override {
    // Only the name given to run_service_dispatcher can register; any other is reported as a
    // service that does not exist.
    if (service_name != service_name_) return unexpected(service_error(kErrorServiceDoesNotExist));
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    // Signalled after the handler is set, so the dispatcher starts reading stop requests only once
    // a handler is there to take them.
    signal_event(registered_);
    return std::make_unique<NotifyStatusHandle>(socket_, address_, exit_status_);
  }

  int exit_status() const { return exit_status_; }

  // Runs on the dispatcher's thread while the service thread may be registering.
  void deliver(std::uint32_t control) {
    std::lock_guard lock(mutex_);
    // An empty handler takes no control.
    if (handler_) handler_(control, 0, nullptr);
  }

 private:
  std::string service_name_;
  Fd socket_;
  NotifyAddress address_;
  const Fd& registered_;
  std::mutex mutex_;
  ServiceControlHandler handler_;
  int exit_status_ = kNeverStoppedStatus;  // read once the service thread has been joined
};

}  // namespace

Result<int, OsError> run_service_dispatcher(std::string_view service_name, ServiceMain service_main) {
  const char* socket_name = std::getenv("NOTIFY_SOCKET");
  // An unset NOTIFY_SOCKET is passed as empty and refused by notify_address, so the dispatcher
  // fails as though it could not reach the controller.
  const auto address = notify_address(socket_name != nullptr ? socket_name : "");
  if (!address) return unexpected(service_error(kErrorFailedServiceControllerConnect));
  // Programs the agent starts must not report as the service.
  ::unsetenv("NOTIFY_SOCKET");

  // One unconnected datagram socket carries every status report; the connection owns it from here.
  Fd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return unexpected(last_os_error());

  // SIGTERM is the stop control. It stays blocked after the service has ended, so that a
  // late one cannot kill the process on its way out.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  // The mask is set on this thread before the service thread starts and new threads inherit it, so
  // SIGTERM is blocked in both and arrives only through the signalfd.
  if (const int failed = ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr); failed != 0) {
    return unexpected(os_error_from_code(failed));
  }
  // SFD_NONBLOCK lets the read loop below drain every pending SIGTERM and stop when none is left
  // instead of waiting for another.
  Fd stop_requests(::signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (stop_requests.get() < 0) return unexpected(last_os_error());
  // service_ended becomes readable once service_main has returned, handler_registered once a
  // handler has been set.
  Fd service_ended(::eventfd(0, EFD_CLOEXEC));
  if (service_ended.get() < 0) return unexpected(last_os_error());
  Fd handler_registered(::eventfd(0, EFD_CLOEXEC));
  if (handler_registered.get() < 0) return unexpected(last_os_error());

  NotifyConnection connection(service_name, std::move(socket), *address, handler_registered);
  std::thread service_thread;
  try {
    // The lambda captures by reference; everything it uses lives until the join below.
    service_thread = std::thread([&] {
      service_main(connection);
      signal_event(service_ended);
    });
  } catch (const std::system_error& failure) {
    // std::thread throws system_error when no thread can be started; service_main has not run
    // then.
    return unexpected(os_error_from_code(failure.code().value()));
  }

  // A SIGTERM that comes before the handler is registered stays pending until then, and is
  // then its first control. (A pollfd with a negative descriptor is skipped.)
  std::array<pollfd, 3> polled{pollfd{-1, POLLIN, 0}, pollfd{service_ended.get(), POLLIN, 0},
                               pollfd{handler_registered.get(), POLLIN, 0}};
  for (;;) {
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;  // controls can no longer be delivered; the service still runs to its end
    }
    // The service's end is checked first: once service_main has returned no more controls are
    // delivered, even with a SIGTERM pending.
    if (polled[1].revents != 0) break;
    if (polled[2].revents != 0) {
      // Registration is taken once: poll now watches the signalfd and no longer the registration
      // eventfd, whose count is never read and would otherwise keep poll returning at once.
      polled[0].fd = stop_requests.get();
      polled[2].fd = -1;
      continue;
    }
    signalfd_siginfo received{};
    // Each pending SIGTERM is read and delivered as one stop control, until the nonblocking read
    // finds nothing left.
    while (::read(stop_requests.get(), &received, sizeof received) == sizeof received) {
      connection.deliver(kServiceControlStop);
    }
  }
  // The join follows the loop whichever way it ended, so the exit status is read only after the
  // service thread has written its last one.
  service_thread.join();
  // E.g. a service that reported Stopped with win32 code 0 ends the process with 0; one that never
  // reported Stopped ends it with 1.
  return connection.exit_status();
}

}  // namespace vekagent::platform
