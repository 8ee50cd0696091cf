#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

namespace vekagent::platform {

void fill_random(std::span<std::byte> buffer) {
  const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(buffer.data()),
                                          static_cast<ULONG>(buffer.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) std::abort();  // the system has no random source: nothing secure can be made
}

}  // namespace vekagent::platform
