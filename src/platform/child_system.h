#pragma once

// What each system supplies to the child processes of process.h: starting a child with a pipe
// for each output stream, awaiting its exit, reading its pipes and ending what is left of it.
// posix/process.cpp and windows/process.cpp define it; process.cpp builds the rest on it once.

#include <cstddef>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include "base/os_error.h"
#include "base/result.h"
#include "platform/process.h"

namespace vekagent::platform::child_system {

// A started child as its system holds it: the process and the agent's ends of its two pipes.
struct Child;

// Ends what is left of a child that has not completed, with every process it started (POSIX:
// its process group; Windows: its job object), and lets go of it once it has gone: at once when
// it has, else on the io_context, never waiting on the caller's thread.
struct End {
  void operator()(Child* child) const;
};
using OwnedChild = std::unique_ptr<Child, End>;

enum class Stream { Out, Err };

// One read of a pipe as the system reports it.
struct Read {
  boost::system::error_code error;  // end of file or a broken pipe once no process holds it open
  std::size_t bytes = 0;
};

Result<OwnedChild, OsError> spawn(const boost::asio::any_io_executor& executor, const Command& command);
int id(const Child& child);
// Waits for the child to exit; a cancelled wait throws operation_aborted.
boost::asio::awaitable<Result<ExitStatus, OsError>> wait(Child& child);
boost::asio::awaitable<Read> read_some(Child& child, Stream stream, boost::asio::mutable_buffer buffer);
// The child has exited and both of its streams have ended: it is no longer ended when it goes.
void completed(Child& child);

// For both systems' waits: a cancelled await throws, as every cancelled Asio await does; other
// failures are values.
void throw_if_aborted(const boost::system::error_code& error);
OsError os_error(const boost::system::error_code& error);

}  // namespace vekagent::platform::child_system
