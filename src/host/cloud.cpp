#include "host/cloud.h"

#include <vector>

#include "host/log_target.h"
#include "host/text_lines.h"
#include "log/log.h"
#include "support/unicode.h"

namespace vekagent::host {
namespace {

struct ProductRecord {
  std::optional<std::string> uuid;
};
constexpr auto json_shape(std::type_identity<ProductRecord>) {
  return json::shape<ProductRecord>("ProductRecord", json::member("UUID", &ProductRecord::uuid));
}

struct OsRecord {
  std::optional<std::string> version;
};
constexpr auto json_shape(std::type_identity<OsRecord>) {
  return json::shape<OsRecord>("OsRecord", json::member("Version", &OsRecord::version));
}

// One text member of a record printed as a JSON object; any other shape gives nothing.
template <class Record>
std::optional<std::string> text_member(std::string_view output, std::optional<std::string> Record::*member) {
  // The reader would also take an array as the record's positional form.
  const size_t start = output.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || output[start] != '{') return std::nullopt;
  auto record = json::parse<Record>(output);
  if (!record) return std::nullopt;
  return std::move((*record).*member);
}

// Words of one line split at ASCII white space; a vertical tab is part of a word.
std::vector<std::string_view> ascii_words(std::string_view line) {
  constexpr std::string_view kWhiteSpace = " \t\n\f\r";
  std::vector<std::string_view> words;
  size_t pos = 0;
  while ((pos = line.find_first_not_of(kWhiteSpace, pos)) != std::string_view::npos) {
    const size_t end = std::min(line.find_first_of(kWhiteSpace, pos), line.size());
    words.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

}  // namespace

Result<KivInfo, json::JsonError> parse_kiv_info(std::string_view document) { return json::parse<KivInfo>(document); }

bool names_kd4_product(std::string_view output) {
  const auto uuid = text_member(output, &ProductRecord::uuid);
  return uuid && to_lower(*uuid).find("kd4") != std::string::npos;
}

std::optional<std::string> read_os_version(std::string_view output) { return text_member(output, &OsRecord::version); }

std::optional<std::string> dns_name_from_nslookup(std::string_view output) {
  // The first lines name the resolver ("Server:", "Address:"); the host's own line follows.
  for (const std::string_view line : split_lines(output)) {
    const auto words = ascii_words(line);
    if (words.empty() || words[0] != "Name:") continue;
    if (words.size() == 2) return std::string(words[1]);
    break;
  }
  LOG_WARN(kLogTarget, "Error parsing stdout, unrecognized output pattern; output: {}", output);
  return std::nullopt;
}

}  // namespace vekagent::host
