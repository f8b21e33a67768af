// The Bake lab's side of its link to the Retopo scene: what a change of that scene does to the Bake
// document that was built from it.

#include "bake/workspace.h"

#include "bake/model/document.h"

namespace Bake {

void Workspace::markRetopoLinkStale(const QString& retopoSourceId, bool topologyOrUVChanged)
{
    if (!document || retopoSourceId.isEmpty())
        return;
    const QJsonObject& source = document->source;
    if (source.value(QLatin1String("labSourceKind")).toString() != QLatin1String("retopo")
        || source.value(QLatin1String("labSourceId")).toString() != retopoSourceId)
        return;
    resultsStale = true;
    if (topologyOrUVChanged) {
        mapStates = QJsonObject();
        sourceRebakePending = true;
    }
    refresh(false);
}

} // namespace Bake
