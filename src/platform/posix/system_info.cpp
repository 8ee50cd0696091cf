/*
 * Builds a SystemSnapshot from /proc/meminfo, /proc/cpuinfo, /proc/loadavg and
 * /proc/sys/kernel/osrelease under root_, so a root of "/" reads the live system. Each refresh
 * parses every file into a fresh snapshot and then replaces snapshot_ whole, so no figure from an
 * earlier refresh survives into the new one. A file that cannot be read leaves its fields as a
 * default snapshot holds them. The constructor refreshes once, so a collector holds figures as
 * soon as it exists.
 */
#include "platform/system_info.h"

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "platform/posix/text.h"

namespace vekagent::platform {
namespace {

// "key : value" lines, as /proc/meminfo and /proc/cpuinfo write them.
std::pair<std::string_view, std::string_view> split_field(std::string_view line) {
  const size_t colon = line.find(':');
  // A line without a colon is all key and no value, so the blank line between cpuinfo blocks gives
  // an empty key that matches nothing.
  if (colon == std::string_view::npos) return {trim(line), {}};
  return {trim(line.substr(0, colon)), trim(line.substr(colon + 1))};
}

template <class Number>
std::optional<Number> leading_number(std::string_view text) {
  Number value{};
  // from_chars stops at the first character that is not part of a number, so "16318412 kB" gives
  // 16318412, while empty or non-numeric text gives nothing.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// The whole file; nothing when it cannot be read.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream contents;
  contents << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return std::move(contents).str();
}

// Empty text has no fields, so the parsers below leave every figure untouched.
std::string read_or_empty(const std::filesystem::path& path) { return read_whole(path).value_or(""); }

void read_memory(std::string_view meminfo, SystemSnapshot& out) {
  uint64_t swap_free = 0;
  std::istringstream lines{std::string(meminfo)};
  for (std::string line; std::getline(lines, line);) {
    const auto [key, value] = split_field(line);
    // Figures are in kibibytes ("16318412 kB").
    const uint64_t bytes = leading_number<uint64_t>(value).value_or(0) * 1024;
    if (key == "MemTotal") out.total_memory_bytes = bytes;
    if (key == "MemAvailable") out.available_memory_bytes = bytes;
    if (key == "SwapTotal") out.total_swap_bytes = bytes;
    if (key == "SwapFree") swap_free = bytes;
  }
  // Clamped at zero when SwapFree exceeds SwapTotal or SwapTotal is absent; e.g. total 2097152 kB
  // and free 1048576 kB give 1 GiB used.
  out.used_swap_bytes = out.total_swap_bytes > swap_free ? out.total_swap_bytes - swap_free : 0;
}

void read_processors(std::string_view cpuinfo, SystemSnapshot& out) {
  // Each processor is a block of fields that starts with its "processor" line.
  std::set<std::pair<std::string, std::string>> cores;
  std::optional<std::string> physical_id;
  std::optional<std::string> core_id;
  bool every_core_known = true;
  const auto end_block = [&] {
    // A call before the first "processor" line has no block to close.
    if (out.logical_processors == 0) return;
    if (physical_id && core_id) {
      cores.emplace(*physical_id, *core_id);
    } else {
      every_core_known = false;
    }
    physical_id.reset();
    core_id.reset();
  };
  std::istringstream lines{std::string(cpuinfo)};
  for (std::string line; std::getline(lines, line);) {
    const auto [key, value] = split_field(line);
    if (key == "processor") {
      end_block();
      ++out.logical_processors;
    } else if (out.logical_processors == 1 && key == "vendor_id") {
      out.processor_vendor = value;
    } else if (out.logical_processors == 1 && key == "model name") {
      out.processor_brand = value;
    } else if (key == "physical id") {
      physical_id = value;
    } else if (key == "core id") {
      core_id = value;
    }
  }
  // The last block has no following "processor" line to close it.
  end_block();
  // One block without both ids leaves physical_cores untouched rather than undercounting.
  if (out.logical_processors > 0 && every_core_known) out.physical_cores = cores.size();
}

void read_load(std::string_view loadavg, SystemSnapshot& out) {
  std::istringstream fields{std::string(loadavg)};
  double one = 0;
  double five = 0;
  double fifteen = 0;
  // Only the first three fields are read ("0.52 0.58 0.59 1/467 12345"); unless all three parse,
  // the load figures are left as they were.
  if (fields >> one >> five >> fifteen) {
    out.load_one = one;
    out.load_five = five;
    out.load_fifteen = fifteen;
  }
}

void read_release(const std::filesystem::path& osrelease, SystemSnapshot& out) {
  const auto text = read_whole(osrelease);
  // Text that string_from_utf8 rejects leaves both figures unset.
  if (!text || !string_from_utf8(*text)) return;
  const std::string_view release = trim(*text);
  out.build_number = std::string(release);
  // "6.8.0-45-generic" gives build number "6.8.0-45-generic" and major version 6, since parsing
  // stops at the dot.
  out.major_version = leading_number<uint32_t>(release).value_or(0);
}

}  // namespace

SystemInfoCollector::SystemInfoCollector(std::filesystem::path root) : root_(std::move(root)) { refresh(); }

void SystemInfoCollector::refresh() {
  SystemSnapshot fresh;
  read_memory(read_or_empty(root_ / "proc/meminfo"), fresh);
  read_processors(read_or_empty(root_ / "proc/cpuinfo"), fresh);
  read_load(read_or_empty(root_ / "proc/loadavg"), fresh);
  read_release(root_ / "proc/sys/kernel/osrelease", fresh);
  snapshot_ = std::move(fresh);
}

}  // namespace vekagent::platform
