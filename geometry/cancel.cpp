#include "geometry/cancel.h"

#include <stdexcept>

namespace Retopo {

void throwIfCanceled(const CancelFlag& cancel)
{
    if (isCanceled(cancel))
        throw std::runtime_error("Loading canceled");
}

} // namespace Retopo
