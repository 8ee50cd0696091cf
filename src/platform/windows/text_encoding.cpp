#include "platform/text_encoding.h"

#include "base/debug.h"

namespace vekagent::platform {

std::string decode_to_utf8(std::string_view bytes, const Encoding&, std::size_t) { return utf8_lossy(bytes); }

}  // namespace vekagent::platform
