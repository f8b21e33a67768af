#pragma once

#include <cstdint>

namespace Retopo {

// A number no other knife base of this process was given: the knife's caches of a base are keyed by it.
std::uint64_t newKnifeBaseSerial();

} // namespace Retopo
