#include "retopo/workspace/workspace.h"

#include "bake/model/document.h"
#include "bake/workspace.h"
#include "paint/workspace.h"

#include <stdexcept>

namespace Retopo {

bool Workspace::bakeLinkState() const
{
    const Bake::Workspace& bake = *bakeWorkspace;
    return bake.document && (bake.resultsStale || bake.sourceRebakePending);
}

bool Workspace::markLinkedResultsStale(bool outdated, bool fromPaint)
{
    Q_UNUSED(outdated);
    Q_UNUSED(fromPaint);
    if (bakeWorkspace->document && !bakeWorkspace->resultsStale) {
        bakeWorkspace->resultsStale = true;
        bakeWorkspace->refresh(false); // the Bake status says so, as a stale Retopo link does
    }
    return false;
}

bool Workspace::paintFollowsStaleBake() const
{
    const std::shared_ptr<Bake::Document>& paintScene = paintWorkspace->bakeDocument;
    return bakeLinkState() && paintScene && paintScene->source.value(QLatin1String("paintBakeLinked")).toBool();
}

void Workspace::checkLinkedBakeSource(const QMap<int, QSet<QString>>& selection)
{
    const bool linked = currentLabId() == QLatin1String("paint") && paintFollowsStaleBake();
    if (linked && !selection.isEmpty())
        throw std::runtime_error("Bake source changed; rebake before updating the selected map.");
    if (linked) {
        paintWorkspace->onBakeSourceChanged();
        markLinkedResultsStale(true, false);
        return;
    }
    // The Bake lab's refusals (its map inventory, its readiness) travel to Paint as the hook's own. Paint
    // asks the source guard before it applies the maps.
    PaintSourceCapture captured;
    captured.bakeDocument = bakeWorkspace->document;
    captured.mapsRevision = bakeWorkspace->mapsJson().value(QLatin1String("revision")).toString();
    captured.paintDocument = paintWorkspace->document();
    const Bake::Workspace::MapHandoff readiness = bakeWorkspace->exportReadiness(selection);
    captured.mapSignature = readiness.signature;
    const QPointer<Workspace> self(this);
    paintWorkspace->connectBakeMaps(
        readiness, selection, [self, captured] { return checkSourceUnchanged(self, captured); }, !selection.isEmpty());
}

} // namespace Retopo
