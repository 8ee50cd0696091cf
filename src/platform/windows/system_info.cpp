#include "platform/system_info.h"

namespace vekagent::platform {

SystemInfoCollector::SystemInfoCollector(std::filesystem::path root) : root_(std::move(root)) { refresh(); }

void SystemInfoCollector::refresh() { snapshot_ = SystemSnapshot{}; }

}  // namespace vekagent::platform
