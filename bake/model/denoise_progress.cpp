#include "bake/model/denoise_progress.h"

#include <atomic>

namespace Bake {

bool continueUnlessCanceled(void* cancelFlag, double)
{
    return !(cancelFlag && static_cast<std::atomic_bool*>(cancelFlag)->load(std::memory_order_relaxed));
}

} // namespace Bake
