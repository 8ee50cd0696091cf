#pragma once

// The chance that the agent's waits and pauses depend on, injectable so that tests pick
// orders and pauses themselves.

#include <cstdint>
#include <functional>

namespace vekagent::runtime {

// A whole number drawn uniformly from 0 to bound - 1 (bound > 0). Copies draw from the same
// generator.
using UniformRandom = std::function<uint64_t(uint64_t bound)>;

// A generator started from `seed`: the same seed gives the same draws.
UniformRandom seeded_random(uint64_t seed);

// A generator seeded from the system's random source.
UniformRandom system_random();

}  // namespace vekagent::runtime
