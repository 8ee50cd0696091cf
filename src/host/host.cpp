#include "host/host.h"

#include <utility>

namespace vekagent::host {

Host::Host(HostSources sources) : collector(sources.system_root), sources_(std::move(sources)) {}

}  // namespace vekagent::host
