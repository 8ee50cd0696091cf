#include "dev_broker_run.h"

#include <signal.h>

#include <exception>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "sanitizers.h"

namespace vekagent::testing {
namespace {

// The script with the allowance of an instrumented build on each of its timeouts.
std::string with_allowance(std::string_view script) {
  static const std::regex timeout("timeout=([0-9]+)");
  std::string allowed;
  auto rest = script.begin();
  for (std::regex_iterator<std::string_view::iterator> it(script.begin(), script.end(), timeout), end; it != end; ++it) {
    allowed.append(rest, (*it)[0].first);
    allowed += "timeout=" + std::to_string(allowance(std::chrono::seconds(std::stoi((*it)[1].str()))).count());
    rest = (*it)[0].second;
  }
  allowed.append(rest, script.end());
  return allowed;
}

ChildProcess start(const TempDir& folder, std::string_view script, uint16_t port) {
  write_file(folder / "script", with_allowance(script));
  return ChildProcess({VEK_DEV_BROKER, "--folder", (folder / "broker").string(), "--script",
                       (folder / "script").string(), "--port", std::to_string(port)},
                      {});
}

}  // namespace

DevBrokerRun::DevBrokerRun(const TempDir& folder, std::string_view script, uint16_t port)
    : folder_(folder.path()), child_(start(folder, script, port)) {
  if (!eventually([&] { return (port_ = listening_port()).has_value(); })) {
    throw std::runtime_error("the development broker did not start: " + child_.out() + child_.err());
  }
}

DevBrokerRun::~DevBrokerRun() {
  if (::testing::Test::HasFailure() || std::uncaught_exceptions() > 0) {
    ADD_FAILURE() << "the development broker showed:\n" << out() << child_.err();
  }
}

void DevBrokerRun::kill() {
  child_.send_signal(SIGKILL);
  child_.wait();
}

bool DevBrokerRun::shows(std::string_view text, std::chrono::seconds limit) const {
  return eventually([&] { return out().find(text) != std::string::npos; }, limit);
}

std::optional<uint16_t> DevBrokerRun::listening_port() const {
  std::smatch found;
  const std::string text = out();
  if (!std::regex_search(text, found, std::regex("listening on https://127\\.0\\.0\\.1:([0-9]+) "))) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(std::stoi(found[1]));
}

}  // namespace vekagent::testing
