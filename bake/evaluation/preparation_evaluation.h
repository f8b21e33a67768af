#pragma once

// The evaluation's side of the preparation job and of combined GPU bakes: the cage offset search and
// the CPU helper tasks, installed into the engine.

#include "bake/engine/evaluation_services.h"
#include "bake/engine/gpu_backend.h"

namespace Bake {

// Starts `count` helper tasks (at least one) over the gate, each on a thread of its own, and waits for
// all of them; the first failure is rethrown after every task has ended.
void runHelperTasks(PhaseEvaluation& phase, CombinedWorkGate& gate, int count);

// Makes the preparation job and the combined GPU bakes use this layer.
void installPreparationEvaluation();

} // namespace Bake
