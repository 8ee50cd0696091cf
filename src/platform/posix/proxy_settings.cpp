/*
 * Reads no proxy settings on POSIX: every argument gives default settings.
 */
#include "platform/proxy_settings.h"

namespace vekagent::platform {

ProxySettings read_proxy_settings(std::string_view) { return {}; }

}  // namespace vekagent::platform
