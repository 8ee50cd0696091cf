/*
 * Runs PowerShell children for the host's facts and turns their output into values. wmi_query
 * builds a CIM query piped to JSON, and the version, adapter and product-UUID readers each pass
 * its text to a parser. quser output goes to parse_quser_output.
 */
#include "host/queries.h"

#include <utility>

#include <fmt/format.h>

#include "base/utf8.h"
#include "command/execute.h"
#include "host/cloud.h"
#include "host/log_target.h"
#include "host/users.h"
#include "log/log.h"
#include "windows/shell.h"

namespace vekagent::host {
namespace {

constexpr std::string_view kPowerShell = "powershell";

}  // namespace

boost::asio::awaitable<std::optional<std::string>> wmi_query(std::string class_name, std::string properties) {
  auto query = command::Command::system_program(std::string(kPowerShell));
  // The class and property names go into the command text unquoted, so win32_OperatingSystem and
  // Version give "Get-CimInstance -ClassName win32_OperatingSystem | select Version |
  // ConvertTo-JSON".
  query.arg("/C").arg(fmt::format("Get-CimInstance -ClassName {} | select {} | ConvertTo-JSON", class_name, properties));
  // Only the standard output counts: a query that fails inside PowerShell prints nothing there.
  auto output = co_await command::execute_command(std::move(query));
  if (!output) co_return std::nullopt;
  auto text = string_from_utf8(std::move(output->stdout_bytes));
  // Output that is not valid UTF-8 counts as no answer, the same as a failed run.
  if (!text) co_return std::nullopt;
  co_return std::move(*text);
}

boost::asio::awaitable<std::optional<std::string>> get_os_version() {
  const auto output = co_await wmi_query("win32_OperatingSystem", "Version");
  if (!output) co_return std::nullopt;
  co_return read_os_version(*output);
}

boost::asio::awaitable<std::optional<std::vector<GpuData>>> get_gpus() {
  const auto output = co_await wmi_query("win32_VideoController", "AdapterCompatibility, Name");
  if (!output) co_return std::nullopt;
  co_return read_gpus(*output);
}

boost::asio::awaitable<bool> is_kd4_machine() {
  const auto output = co_await wmi_query("win32_ComputerSystemProduct", "UUID");
  // A failed query and a UUID without "kd4" both answer false, and either one sends the caller
  // down the non-cloud path.
  co_return output && names_kd4_product(*output);
}

boost::asio::awaitable<std::optional<std::vector<std::string>>> get_logged_in_users() {
  auto quser = command::Command::system_program(std::string(kPowerShell));
  quser.arg("/C").arg("quser");
  // Unlike wmi_query, this goes through run_shell_command, and its failure is logged here.
  const auto output = co_await windows::run_shell_command(std::move(quser));
  if (!output) {
    LOG_WARN(kLogTarget, "Error running command quser: {}", output.error().display());
    co_return std::nullopt;
  }
  co_return parse_quser_output(*output);
}

}  // namespace vekagent::host
