// Stands in for the Windows command interpreter, for the two commands the agent runs with "/C":
// `nslookup ADDRESS` (answered as the resolver would, naming this host) and `logoff console`
// (which has nothing to do here).

#include <string>
#include <vector>

#include "platform/host_name.h"
#include "program.h"
#include "support/unicode.h"
#include "text.h"

namespace {

using namespace vekagent::standins;

void nslookup(const std::string& address) {
  const std::string host = vekagent::platform::physical_dns_host_name();
  print("Server:  dns.vek-demo.internal\r\nAddress:  127.0.0.53\r\n\r\nName:    " + host +
        ".vek-demo.internal\r\nAddress:  " + address + "\r\n\r\n");
}

int cmd(const std::vector<std::string>& arguments) {
  if (arguments.size() != 2 || vekagent::to_upper(arguments[0]) != "/C") {
    print_error("cmd (stand-in): expected /C and one command\n");
    return 1;
  }
  const auto words = split_words(arguments[1]);
  if (words.size() == 2 && vekagent::to_lower(words[0]) == "nslookup") {
    nslookup(words[1]);
    return 0;
  }
  if (words.size() == 2 && vekagent::to_lower(words[0]) == "logoff" && vekagent::to_lower(words[1]) == "console")
    return 0;
  const std::string name = words.empty() ? "" : words.front();
  print_error("'" + name +
              "' is not recognized as an internal or external command,\r\noperable program or batch file.\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) { return run_program("cmd", argc, argv, cmd); }
