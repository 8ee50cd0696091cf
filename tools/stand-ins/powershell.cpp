// Stands in for PowerShell, for the two things the agent asks of it with "/C": `quser` (the
// console's administrator and the owner of every running session of the display server's
// stand-in) and the management queries
// "Get-CimInstance -ClassName CLASS | select PROPERTIES | ConvertTo-JSON".

#include <algorithm>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "json_value.h"
#include "program.h"
#include "state.h"
#include "support/unicode.h"
#include "text.h"

namespace {

using namespace vekagent::standins;

// The classes by their name in lower case.
Json classes() {
  return Json::Object{
      {"win32_operatingsystem", Json::Object{{"Version", "10.0.20348"}}},
      {"win32_videocontroller",
       Json::Array{
           Json::Object{{"AdapterCompatibility", "(Standard display types)"}, {"Name", "Basic Display Adapter"}},
           Json::Object{{"AdapterCompatibility", "Demo Graphics"}, {"Name", "Demo Graphics 4000"}}}},
      // No cloud instance: its identifier does not hold the cloud's mark.
      {"win32_computersystemproduct", Json::Object{{"UUID", "4C4C4544-0056-3010-8057-B7C04F565A32"}}},
  };
}

void quser() {
  std::vector<std::string> owners;
  {
    LockedTable sessions("sessions");
    for (const auto& [id, session] : sessions.table().object()) {
      const Json& status = session.at("status");
      if (!status.is<std::string>() || status.text() != "running") continue;
      const std::string& owner = session.at("owner").text();
      if (std::find(owners.begin(), owners.end(), owner) == owners.end()) owners.push_back(owner);
    }
    sessions.save();
  }
  const std::time_t now = std::time(nullptr);
  char logon[64] = {};
  std::strftime(logon, sizeof(logon), "%m/%d/%Y %I:%M %p", std::localtime(&now));
  std::string text = " USERNAME              SESSIONNAME        ID  STATE   IDLE TIME  LOGON TIME\r\n";
  text += fmt::format(">administrator         console             1  Active      none   {}\r\n", logon);
  for (size_t number = 0; number < owners.size(); ++number) {
    text += fmt::format(" {} rdp-tcp#{:<10} {:>2}  Active          .  {}\r\n", pad_right(owners[number], 21), number,
                        number + 2, logon);
  }
  print(text);
}

// The query's class and properties; none for any other command.
std::optional<std::pair<std::string, std::string>> query_of(std::string_view command) {
  constexpr std::string_view kStart = "Get-CimInstance -ClassName ";
  constexpr std::string_view kSelect = " | select ";
  constexpr std::string_view kEnd = " | ConvertTo-JSON";
  if (command.size() < kStart.size() + kEnd.size() || !command.starts_with(kStart) || !command.ends_with(kEnd)) {
    return std::nullopt;
  }
  const std::string_view middle = command.substr(kStart.size(), command.size() - kStart.size() - kEnd.size());
  // The class's name runs to the first white space; the properties, on one line, to the end.
  size_t name_end = 0;
  for (size_t at = 0; at < middle.size() && !is_space(next_code_point(middle, at));) name_end = at;
  const std::string_view rest = middle.substr(name_end);
  if (name_end == 0 || !rest.starts_with(kSelect)) return std::nullopt;
  const std::string_view properties = rest.substr(kSelect.size());
  if (properties.empty() || properties.find('\n') != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(middle.substr(0, name_end)), std::string(properties)};
}

// The properties of the class's records, by their names separated with commas.
int query(const std::string& class_name, std::string_view properties) {
  const Json all = classes();
  const Json* answer = all.find(vekagent::to_lower(class_name));
  if (answer == nullptr) {
    print_error("Get-CimInstance : Invalid class \"" + class_name + "\"\n");
    return 1;
  }
  std::vector<std::string> wanted;
  for (size_t start = 0;;) {
    const size_t comma = properties.find(',', start);
    wanted.emplace_back(strip(properties.substr(start, comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  const auto select = [&](const Json& record) {
    Json selected = Json::Object();
    for (const std::string& name : wanted) {
      const Json* value = record.find(name);
      selected.set(name, value != nullptr ? *value : Json());
    }
    return selected;
  };
  Json selected;
  if (answer->is<Json::Array>()) {
    Json::Array records;
    for (const Json& record : answer->array()) records.push_back(select(record));
    selected = std::move(records);
  } else {
    selected = select(*answer);
  }
  print(selected.dump(4) + "\n");
  return 0;
}

int powershell(const std::vector<std::string>& arguments) {
  if (arguments.size() != 2 || vekagent::to_upper(arguments[0]) != "/C") {
    print_error("powershell (stand-in): expected /C and one command\n");
    return 1;
  }
  const std::string& command = arguments[1];
  if (command == "quser") {
    quser();
    return 0;
  }
  if (const auto found = query_of(command)) return query(found->first, found->second);
  const auto words = split_words(command);
  const std::string name = words.empty() ? command : words.front();
  print_error(name + " : The term '" + name +
              "' is not recognized as the name of a cmdlet, function, script file, or operable program.\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) { return run_program("powershell", argc, argv, powershell); }
