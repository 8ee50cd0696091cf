/*
 * Runs the development broker executable for one test. The script is written into the test's
 * folder, with every timeout widened by the allowance of an instrumented build, and the child is
 * started with that folder, the script and the port. The constructor then polls the broker's
 * output until it names the port it listens on, which makes port() usable. The destructor prints
 * the broker's output when the test has failed or an exception is unwinding.
 */
#include "dev_broker_run.h"

#include <signal.h>

#include <charconv>
#include <exception>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

#include "sanitizers.h"
#include "text_between.h"

namespace vekagent::testing {
namespace {

// The script with the allowance of an instrumented build on each of its timeouts.
std::string with_allowance(std::string_view script) {
  // Each "timeout=N" is rewritten as the allowance of N seconds. For example, "timeout=5" becomes
  // allowance(5s).count(), and all other text is copied unchanged.
  constexpr std::string_view kTimeout = "timeout=";
  std::string allowed;
  for (size_t at = script.find(kTimeout); at != std::string_view::npos; at = script.find(kTimeout)) {
    const char* digits = script.data() + at + kTimeout.size();
    int seconds = 0;
    const auto [end, error] = std::from_chars(digits, script.data() + script.size(), seconds);
    allowed.append(script.data(), digits);
    // Only a number that parsed is replaced. If no digits follow, end equals digits, so nothing is
    // dropped and the text that follows is copied later.
    if (error == std::errc{}) allowed += std::to_string(allowance(std::chrono::seconds(seconds)).count());
    // The scan moves on to just past the digits, so the next find starts after this timeout.
    script.remove_prefix(static_cast<size_t>(end - script.data()));
  }
  allowed.append(script);
  return allowed;
}

// The broker keeps its state in folder/broker, and the script sits beside it in folder/script.
ChildProcess start(const TempDir& folder, std::string_view script, uint16_t port) {
  write_file(folder / "script", with_allowance(script));
  return ChildProcess({VEK_DEV_BROKER, "--folder", (folder / "broker").string(), "--script",
                       (folder / "script").string(), "--port", std::to_string(port)},
                      {});
}

}  // namespace

DevBrokerRun::DevBrokerRun(const TempDir& folder, std::string_view script, uint16_t port)
    : folder_(folder.path()), child_(start(folder, script, port)) {
  // The predicate stores each poll's result in port_, so port_ holds the port once the loop
  // succeeds. Otherwise both of the child's streams go into the error.
  if (!eventually([&] { return (port_ = listening_port()).has_value(); })) {
    throw std::runtime_error("the development broker did not start: " + child_.out() + child_.err());
  }
}

DevBrokerRun::~DevBrokerRun() {
  // Also fires during stack unwinding, so a throw that ends a test early still shows what the
  // broker printed.
  if (::testing::Test::HasFailure() || std::uncaught_exceptions() > 0) {
    ADD_FAILURE() << "the development broker showed:\n" << out() << child_.err();
  }
}

void DevBrokerRun::kill() {
  // SIGKILL cannot be caught, so the broker closes nothing; waiting then lets it end before the
  // test goes on.
  child_.send_signal(SIGKILL);
  child_.wait();
}

bool DevBrokerRun::shows(std::string_view text, std::chrono::seconds limit) const {
  return eventually([&] { return out().find(text) != std::string::npos; }, limit);
}

std::optional<uint16_t> DevBrokerRun::listening_port() const {
  // The port counts once the space after it shows that it is whole.
  const auto digits = text_between(out(), "listening on https://127.0.0.1:", " ");
  if (!digits) return std::nullopt;
  uint16_t port = 0;
  const char* end = digits->data() + digits->size();
  const auto [stop, error] = std::from_chars(digits->data(), end, port);
  // Empty text, trailing non-digits, or a value above 65535 all give none, so the constructor
  // keeps polling.
  if (digits->empty() || error != std::errc{} || stop != end) return std::nullopt;
  return port;
}

}  // namespace vekagent::testing
