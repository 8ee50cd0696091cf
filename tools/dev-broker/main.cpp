// The development broker: a session broker for running the agent on one machine. See the
// README and `help` at its prompt.

#include <unistd.h>

#include <csignal>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "broker_folder.h"
#include "commands.h"
#include "console.h"
#include "dev_broker.h"

namespace {

namespace asio = boost::asio;
using namespace vekagent::devbroker;
// Awaiting through as_tuple yields (error, size) instead of throwing. End of input or a failed
// read therefore ends the read loop below as a checked error, and no exception reaches co_spawn's
// handler, which would turn it into status 1.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// Collects every line up to end of input, with getline stripping each '\n'; a last line without a
// newline is still kept.
std::vector<std::string> lines_of(std::istream& in) {
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A script runs to its end, or to the first command that fails; a line that is no command
// stops it before anything has run.
asio::awaitable<int> run_script(DevBroker& broker, Console& console, std::vector<std::string> lines) {
  // Every line is parsed before any runs, so a bad line reports its 1-based number and returns 2
  // without touching the broker. commands keeps the same indexes as lines, which the second loop
  // needs in order to echo lines[i].
  std::vector<Command> commands;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto command = parse_command(lines[i]);
    if (!command) {
      console.event(fmt::format("script line {}: {}", i + 1, command.error()));
      co_return 2;
    }
    commands.push_back(std::move(*command));
  }
  for (size_t i = 0; i < commands.size(); ++i) {
    // Nothing commands are skipped without being echoed. Quit is echoed and then ends the script
    // with 0, leaving any later lines unrun.
    if (std::holds_alternative<Nothing>(commands[i])) continue;
    console.event("script: " + lines[i]);
    if (std::holds_alternative<Quit>(commands[i])) co_return 0;
    if (!co_await broker.run(std::move(commands[i]))) {
      console.event(fmt::format("script stopped at line {}", i + 1));
      co_return 1;
    }
  }
  co_return 0;
}

// One typed line: false once the person asks to quit.
asio::awaitable<bool> run_typed(DevBroker& broker, Console& console, const std::string& line) {
  auto command = parse_command(line);
  if (!command) {
    // Parse errors are shown and the prompt carries on. The result of run is ignored here, so a
    // failed command does not end an interactive session.
    console.plain(command.error());
  } else if (std::holds_alternative<Quit>(*command)) {
    co_return false;
  } else {
    co_await broker.run(std::move(*command));
  }
  co_return true;
}

// Commands from standard input until it ends or the person quits. Input that cannot be
// waited on (a regular file, /dev/null) is read at once.
asio::awaitable<int> run_terminal(DevBroker& broker, Console& console) {
  asio::posix::stream_descriptor input(co_await asio::this_coro::executor);
  boost::system::error_code refused;
  // The stream_descriptor gets a duplicate, so closing it on destruction leaves STDIN_FILENO open
  // for std::cin. A failed assign sets refused instead of throwing, and input is then read through
  // std::cin, one line carried out before the next is read.
  input.assign(::dup(STDIN_FILENO), refused);
  if (refused) {
    for (const std::string& line : lines_of(std::cin)) {
      if (!co_await run_typed(broker, console, line)) break;
    }
    co_return 0;
  }
  std::string buffered;
  console.prompt();
  for (;;) {
    // size counts through the '\n', and read_until may read past it. The line drops the newline
    // and erase keeps the rest: "help\nquit\n" gives size 5, line "help", and leaves "quit\n". A
    // trailing line with no newline is never run.
    auto [error, size] = co_await asio::async_read_until(input, asio::dynamic_buffer(buffered), '\n', kAsTuple);
    if (error) break;
    const std::string line = buffered.substr(0, size - 1);
    buffered.erase(0, size);
    console.input_taken();
    if (!co_await run_typed(broker, console, line)) break;
    console.prompt();
  }
  // Whether the loop ended by end of input, a read error or quit, the console is left as after a
  // taken line.
  console.input_taken();
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("A session broker for trying the agent on one machine: it registers the agent, issues its\n"
               "tokens, accepts its WebSocket on 127.0.0.1, shows what the agent reports and sends it\n"
               "requests typed at its prompt or read from a script.",
               "dev-broker");
  // 0 lets the system choose; the port actually bound is printed from broker->port().
  uint16_t port = 0;
  std::string folder = "dev-broker-state";
  std::string script;
  app.add_option("--port", port, "Port on 127.0.0.1; 0 picks a free one")->capture_default_str();
  app.add_option("--folder", folder,
                 "Folder for the broker's certificates (made at first start) and the screenshots it saves")
      ->capture_default_str();
  app.add_option("--script", script, "Run the commands of this file, then stop; a failed wait ends with status 1")
      ->check(CLI::ExistingFile);
  CLI11_PARSE(app, argc, argv);

  // An unusable folder ends the program with status 1 before anything listens.
  auto opened = open_broker_folder(folder);
  if (!opened) {
    fmt::print(stderr, "dev-broker: {}\n", opened.error());
    return 1;
  }
  std::vector<std::string> script_lines;
  if (!script.empty()) {
    std::ifstream in(script);
    script_lines = lines_of(in);
  }

  asio::io_context io;
  Console console(stdout, script.empty());
  // The folder's paths are copied here because opened is moved into the broker next and they are
  // still printed afterwards.
  const BrokerFolder where = *opened;
  // Held in an optional so that a system_error from listening can be caught and reported, while
  // the broker still lives for the rest of main.
  std::optional<DevBroker> broker;
  try {
    broker.emplace(io, console, std::move(*opened), port);
  } catch (const std::system_error& error) {
    fmt::print(stderr, "dev-broker: cannot listen on 127.0.0.1:{}: {}\n", port, error.code().message());
    return 1;
  }
  console.event({fmt::format("listening on https://127.0.0.1:{} (registration, token and WebSocket)", broker->port()),
                 fmt::format("{} certificates in {}", where.made_now ? "made new" : "using the", where.root.string()),
                 fmt::format("agents trust it with ca_file = \"{}\"", where.ca_file.string()),
                 fmt::format("screenshots are saved in {}", where.screenshots.string())});
  if (script.empty()) console.plain("Type help for the commands.");

  asio::signal_set stop_signals(io, SIGINT, SIGTERM);
  // A signal stops the io_context directly, so the co_spawn handler never runs and status stays 0.
  stop_signals.async_wait([&](boost::system::error_code error, int) {
    if (error) return;
    console.input_taken();
    console.event("stopping");
    io.stop();
  });
  int status = 0;
  // The coroutine only starts once io.run() is called.
  auto commands = script.empty() ? run_terminal(*broker, console)
                                 : run_script(*broker, console, std::move(script_lines));
  asio::co_spawn(io, std::move(commands), [&](std::exception_ptr failure, int result) {
    // An escaped exception gives 1, otherwise the coroutine's own status (0, 1, or 2 for a bad
    // script line). io.stop() ends run() even though the server still has work pending.
    status = failure ? 1 : result;
    io.stop();
  });
  io.run();
  return status;
}
