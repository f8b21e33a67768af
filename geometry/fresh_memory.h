#pragma once

#include <cstddef>
#include <initializer_list>
#include <utility>

namespace Retopo {

// Maps freshly allocated memory that is about to be filled (arrays just reserved, a read buffer),
// with large pages where the system gives them, on several threads at once. Touching tens of
// megabytes of new memory page by page costs more than filling it, and mapping it is work that
// threads share well. Only whole pages inside each range are mapped; the contents do not change;
// below 2 MiB in all, or where the system cannot do it, nothing is done and the pages are mapped
// when first touched, as without.
void mapFreshMemory(std::initializer_list<std::pair<void*, std::size_t>> ranges);

} // namespace Retopo
