#pragma once

// What the preparation job and the combined GPU bake need of the map evaluation layer above the
// engine: the automatic cage offset search, and CPU helper tasks that share a GPU phase's texel queue.
// The evaluation installs both at start-up; without them the job fails and no helper is started.

#include "bake/engine/evaluation_services.h"
#include "bake/engine/gpu_backend.h"
#include "bake/engine/plan.h"

#include <functional>

namespace Bake {

class RayScene;

struct PreparationServices {
    // Searches the automatic cage offsets of the document's groups with the scene built over it.
    std::function<void(Document& document, const RayScene& scene, const CancelFlag& cancel,
                       const ProgressFunction& progress)>
        searchAutoCage;
    // Runs `count` helper tasks over the gate with the phase's evaluation context and waits for all of
    // them; rethrows the first failure once every task has ended.
    std::function<void(PhaseEvaluation& phase, CombinedWorkGate& gate, int count)> runHelpers;
};

void installPreparationServices(const PreparationServices& services);
PreparationServices preparationServices();

} // namespace Bake
