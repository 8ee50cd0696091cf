// Stands in for the task scheduler's command-line tool: "/Create ... /TN NAME ... /F" registers
// a task in the state folder (state.h) and "/Delete /TN NAME /F" removes it, answering as the
// real tool does, also for a task that does not exist.

#include <string>
#include <vector>

#include "json_value.h"
#include "program.h"
#include "state.h"
#include "support/unicode.h"
#include "text.h"

namespace {

using namespace vekagent::standins;

// "/TN", "NAME" pairs and lone switches such as "/F" (true), by upper-case option name.
Json options(const std::vector<std::string>& arguments) {
  Json found = Json::Object();
  for (size_t index = 0; index < arguments.size();) {
    const std::string name = vekagent::to_upper(arguments[index]);
    if (index + 1 < arguments.size() && !arguments[index + 1].starts_with('/')) {
      found.set(name, arguments[index + 1]);
      index += 2;
    } else {
      found.set(name, true);
      index += 1;
    }
  }
  return found;
}

int invalid(const std::string& argument) {
  print_error("ERROR: Invalid argument/option - '" + argument + "'.\r\nType \"SCHTASKS /?\" for usage.\n");
  return 1;
}

// What the option's value is: a text, true for a lone switch, null when it is not given.
Json value_of(const Json& given, std::string_view option) {
  const Json* value = given.find(option);
  return value != nullptr ? *value : Json();
}

int schtasks(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return invalid("");
  const Json given = options({arguments.begin() + 1, arguments.end()});
  const Json name = value_of(given, "/TN");
  if (!name.is<std::string>()) return invalid(arguments[0]);
  const std::string action = vekagent::to_upper(arguments[0]);
  const Json run = value_of(given, "/TR");
  LockedTable tasks("tasks");
  if (action == "/CREATE" && run.is<std::string>()) {
    if (tasks.table().find(name.text()) != nullptr && given.find("/F") == nullptr) {
      print_error("ERROR: Cannot create a file when that file already exists.\n");
      return 1;
    }
    tasks.table().set(
        name.text(),
        Json::Object{{"schedule", value_of(given, "/SC")}, {"run", run}, {"user", value_of(given, "/RU")}});
    tasks.save();
    print("SUCCESS: The scheduled task \"" + name.text() + "\" has successfully been created.\n");
    return 0;
  }
  if (action == "/DELETE") {
    if (tasks.table().find(name.text()) == nullptr) {
      print_error("ERROR: The system cannot find the file specified.\n");
      return 1;
    }
    tasks.table().erase(name.text());
    tasks.save();
    print("SUCCESS: The scheduled task \"" + name.text() + "\" was successfully deleted.\n");
    return 0;
  }
  return invalid(arguments[0]);
}

}  // namespace

int main(int argc, char** argv) { return run_program("schtasks", argc, argv, schtasks); }
