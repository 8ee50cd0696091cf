#pragma once

// What the libFuzzer harnesses share: the input as text, the round-trip property of records
// the project both reads and writes, and a scratch folder for readers that take a file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/json_reader.h"
#include "support/json_writer.h"

namespace vekagent::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The value that was read, or none after forming the error's text as the agent's log line
// would.
template <class Value, class Outcome>
const Value* accepted(const Outcome& result) {
  if (result) return &*result;
  (void)result.error().display();
  return nullptr;
}

// A broken property is a finding like a crash: libFuzzer saves the input that shows it.
[[noreturn]] inline void property_broken(std::string_view what) {
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// Reading what the project wrote gives back the record it wrote.
template <class Record>
void expect_json_round_trip(const Record& record) {
  const auto again = json::parse<Record>(json::to_text(record));
  if (!again) property_broken(std::string("the written record does not read back: ") + again.error().display());
  if (!(*again == record)) property_broken("the written record reads back as another record");
}

// Writing a record and reading the text gives back the record (TOML state files).
template <class Record, class Write, class Parse>
void expect_toml_round_trip(const Record& record, Write write, Parse parse) {
  const auto text = write(record);
  if (!text) property_broken("a record that was read cannot be written: " + text.error().display());
  const auto again = parse(*text);
  if (!again) property_broken("the written record does not read back: " + again.error().display());
  if (!(*again == record)) property_broken("the written record reads back as another record");
}

// A private folder for the harness process, removed when it exits.
const std::filesystem::path& scratch_folder();

// Writes the input as the file `name` of the scratch folder and answers its path.
std::filesystem::path write_scratch_file(std::string_view name, std::string_view content);

}  // namespace vekagent::fuzz
