/*
 * Builds uniform draws from a shared 64-bit Mersenne Twister, seeded either by the caller or from
 * the platform's random source.
 */
#include "runtime/random.h"

#include <memory>
#include <random>
#include <span>

#include "platform/random.h"

namespace vekagent::runtime {

UniformRandom seeded_random(uint64_t seed) {
  return [generator = std::make_shared<std::mt19937_64>(seed)](uint64_t bound) {
    // With bound 6, the draw falls from 0 to 5 inclusive.
    return std::uniform_int_distribution<uint64_t>(0, bound - 1)(*generator);
  };
}

UniformRandom system_random() {
  uint64_t seed = 0;
  platform::fill_random(std::as_writable_bytes(std::span(&seed, 1)));
  return seeded_random(seed);
}

}  // namespace vekagent::runtime
