// Building the High references' surface lookups on the thread pool when the Retopo lab opens.

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_lookups.h"

#include "geometry/geometry.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace_jobs.h"

#include <exception>

namespace Retopo {

Result WorkspaceLookups::buildLookupsJob(const std::vector<std::shared_ptr<const Geometry>>& geometries,
                                         const std::shared_ptr<std::vector<SurfaceLookup>>& lookups, CancelFlag cancel)
{
    Result result;
    try {
        for (const std::shared_ptr<const Geometry>& geometry : geometries)
            lookups->push_back(geometry->buildLookup(cancel, {}));
    } catch (const std::exception& error) {
        result.message = QString::fromUtf8(error.what());
    }
    cancel.reset();
    return result;
}

void WorkspaceLookups::prepareHighLookups()
{
    if (!hub.viewport || hub.jobRunning || hub.isBusy())
        return;
    std::vector<std::shared_ptr<Geometry>> owners;
    for (const Object& object : hub.viewport->objects)
        if (!object.topology && object.geometry && object.geometry->triangleCount() > 0 && !object.geometry->hasLookup())
            owners.push_back(object.geometry);
    const std::vector<std::shared_ptr<const Geometry>> geometries(owners.begin(), owners.end());
    if (geometries.empty())
        return;
    hub.statusText = QStringLiteral("Preparing High surface lookup for Retopo");
    auto lookups = std::make_shared<std::vector<SurfaceLookup>>();
    hub.jobs->run(
        [geometries, lookups](CancelFlag cancel) { return buildLookupsJob(geometries, lookups, std::move(cancel)); },
        [owners, lookups](Result&) {
            // Each finished lookup goes to its geometry; one another path installed meanwhile stays.
            for (std::size_t i = 0; i < lookups->size() && i < owners.size(); ++i)
                owners[i]->installLookupIfEmpty(std::move((*lookups)[i]));
        },
        QStringLiteral("Loading geometry and building surface lookup..."));
}

} // namespace Retopo
