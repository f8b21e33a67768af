// The Paint lab's request for Bake maps and the links that guard it.

#include "retopo/workspace/workspace_labs.h"

#include "bake/model/document.h"
#include "bake/workspace.h"
#include "paint/workspace.h"
#include "retopo/workspace/workspace.h"

#include <stdexcept>

namespace Retopo {

bool WorkspaceLabs::bakeLinkState() const
{
    const Bake::Workspace& bake = *hub.bakeWorkspace;
    return bake.document && (bake.resultsStale || bake.sourceRebakePending);
}

bool WorkspaceLabs::markLinkedResultsStale(bool outdated, bool fromPaint)
{
    Q_UNUSED(outdated);
    Q_UNUSED(fromPaint);
    if (hub.bakeWorkspace->document && !hub.bakeWorkspace->resultsStale) {
        hub.bakeWorkspace->resultsStale = true;
        hub.bakeWorkspace->refresh(false); // the Bake status says so, as a stale Retopo link does
    }
    return false;
}

bool WorkspaceLabs::paintFollowsStaleBake() const
{
    const std::shared_ptr<Bake::Document>& paintScene = hub.paintWorkspace->bakeDocument;
    return bakeLinkState() && paintScene && paintScene->source.value(QLatin1String("paintBakeLinked")).toBool();
}

void WorkspaceLabs::checkLinkedBakeSource(const QMap<int, QSet<QString>>& selection)
{
    const bool linked = hub.currentLabId() == QLatin1String("paint") && paintFollowsStaleBake();
    if (linked && !selection.isEmpty())
        throw std::runtime_error("Bake source changed; rebake before updating the selected map.");
    if (linked) {
        hub.paintWorkspace->onBakeSourceChanged();
        markLinkedResultsStale(true, false);
        return;
    }
    // The Bake lab's refusals (its map inventory, its readiness) travel to Paint as the hook's own. Paint
    // asks the source guard before it applies the maps.
    PaintSourceCapture captured;
    captured.bakeDocument = hub.bakeWorkspace->document;
    captured.mapsRevision = hub.bakeWorkspace->mapsJson().value(QLatin1String("revision")).toString();
    captured.paintDocument = hub.paintWorkspace->document();
    const Bake::Workspace::MapHandoff readiness = hub.bakeWorkspace->exportReadiness(selection);
    captured.mapSignature = readiness.signature;
    const QPointer<Workspace> self(&hub);
    hub.paintWorkspace->connectBakeMaps(
        readiness, selection, [self, captured] { return checkSourceUnchanged(self, captured); }, !selection.isEmpty());
}

} // namespace Retopo
