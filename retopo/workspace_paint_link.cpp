#include "retopo/workspace.h"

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
    if (bakeWorkspace->document)
        bakeWorkspace->resultsStale = true;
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
    // The Bake lab's refusals (its map inventory, its readiness) travel to Paint as the hook's own.
    LinkedMapsCapture captured;
    captured.bakeDocument = bakeWorkspace->document;
    captured.mapsRevision = bakeWorkspace->mapsJson().value(QLatin1String("revision"));
    captured.paintSourceToken = paintWorkspace->sourceToken;
    captured.selection = selection;
    const Bake::Workspace::MapHandoff readiness = bakeWorkspace->exportReadiness(selection);
    captured.readiness = readiness.signature;
    const QPointer<Workspace> self(this);
    paintWorkspace->connectBakeMaps(
        readiness, selection, [self, captured] { return checkLinkedMapsUnchanged(self, captured); }, !selection.isEmpty());
}

QString Workspace::checkLinkedMapsUnchanged(const QPointer<Workspace>& workspace, const LinkedMapsCapture& captured)
{
    const QString changed = QStringLiteral("SOURCE_CHANGED");
    if (!workspace || !workspace->bakeWorkspace || !workspace->paintWorkspace)
        return changed;
    const Bake::Workspace& bake = *workspace->bakeWorkspace;
    if (bake.document != captured.bakeDocument || workspace->paintWorkspace->sourceToken != captured.paintSourceToken)
        return changed;
    // A Bake check that refuses can no longer vouch for the maps.
    try {
        const QJsonObject maps = bake.mapsJson();
        if (maps.value(QLatin1String("revision")) != captured.mapsRevision || maps.value(QLatin1String("busy")).toBool())
            return changed;
        if (bake.exportReadiness(captured.selection).signature != captured.readiness)
            return changed;
    } catch (...) {
        return changed;
    }
    return QString();
}

} // namespace Retopo
