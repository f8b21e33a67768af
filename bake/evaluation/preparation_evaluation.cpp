#include "bake/evaluation/preparation_evaluation.h"

#include "bake/engine/preparation_services.h"
#include "bake/evaluation/cage_search.h"
#include "bake/evaluation/evaluation_tasks.h"
#include "bake/model/task_join.h"

#include <exception>
#include <future>
#include <system_error>
#include <vector>

namespace Bake {

void runHelperTasks(PhaseEvaluation& phase, CombinedWorkGate& gate, int count)
{
    TexelEvaluation evaluation;
    prepareTexelEvaluation(evaluation, phase);
    std::vector<std::future<void>> tasks;
    std::exception_ptr failure;
    for (int k = 0; k < std::max(1, count); ++k) {
        try {
            tasks.push_back(std::async(std::launch::async, [&gate, &evaluation] { runHelperChunks(gate, evaluation); }));
        } catch (const std::system_error&) {
            // No thread for another helper: the ones running and the GPU take the rest.
            break;
        }
    }
    rethrowFirst(failure, joinTasks(tasks));
}

void installPreparationEvaluation()
{
    PreparationServices services;
    services.searchAutoCage = [](Document& document, const RayScene& scene, const CancelFlag& cancel,
                                 const ProgressFunction& progress) { searchAutoCage(document, scene, cancel, progress); };
    services.runHelpers = [](PhaseEvaluation& phase, CombinedWorkGate& gate, int count) {
        runHelperTasks(phase, gate, count);
    };
    installPreparationServices(services);
}

} // namespace Bake
