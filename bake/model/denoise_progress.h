#pragma once

namespace Bake {

// The progress monitor handed to the denoiser: false (stop) once the cancel flag that `cancelFlag`
// points to (a std::atomic_bool) is set, true otherwise or without a flag. The fraction is ignored.
bool continueUnlessCanceled(void* cancelFlag, double progress);

} // namespace Bake
