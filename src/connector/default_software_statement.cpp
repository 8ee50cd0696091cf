#include "connector/default_software_statement.h"

namespace vekagent::connector {

// VEK_DEFAULT_SOFTWARE_STATEMENT comes from the build setting of the same name.
std::string_view default_software_statement() { return VEK_DEFAULT_SOFTWARE_STATEMENT; }

}  // namespace vekagent::connector
