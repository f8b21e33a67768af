#include "bake/evaluation/seam_passes.h"

#include "bake/engine/finishing_services.h"

namespace Bake {

void installSeamPasses()
{
    FinishingServices services = finishingServices();
    services.applyAdjacentPadding = [](const Document& document, const QString& mapId, QImage& image,
                                       const CancelFlag& cancel) {
        return applyAdjacentPadding(document, image, cancel, mapId);
    };
    services.solveFilteredNormalSeams = [](const Document& document, QImage& image, const CancelFlag& cancel) {
        return solveFilteredNormalSeams(document, image, cancel);
    };
    services.repairProjectionSeams = [](const Document& document, QImage& image, const CancelFlag& cancel) {
        return repairProjectionSeams(document, image, cancel);
    };
    services.matchNormalSeams = [](const Document& document, QImage& image, const CancelFlag& cancel) {
        return matchNormalSeams(document, image, cancel);
    };
    installFinishingServices(services);
}

} // namespace Bake
