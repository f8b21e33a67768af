// Minimal forms of the hub state that the automation routines read: the shown lab, the operation
// gate, the scene revision and the scene's revision token. The hub's core and scene model own the
// full forms.

#include "retopo/workspace.h"

#include "app/shared/revision.h"

#include <QJsonArray>
#include <QLabel>

namespace Retopo {

bool Workspace::canStartOperation(const QString& operation, QString* refusal, const QString&)
{
    if (refusal)
        refusal->clear();
    const QString text = operationGate ? operationGate(operation) : QString();
    if (text.isEmpty())
        return true;
    statusLine->setText(text);
    if (refusal)
        *refusal = text;
    publish();
    return false;
}

QString Workspace::currentLabId() const
{
    if (sculpt && sculpt->active)
        return QStringLiteral("sculpt");
    if (paint && paint->active)
        return QStringLiteral("paint");
    if (lab == QLatin1String("bake"))
        return QStringLiteral("bake");
    if (showsRetopo)
        return QStringLiteral("retopo");
    return QStringLiteral("uv");
}

quint64 Workspace::sceneRevision()
{
    const Viewport* view = retopoViewport;
    const quint64 generation = view ? view->geometryGeneration : 0;
    const int axis = view ? view->upAxis : 2;
    const int sign = view ? view->upSign : 1;
    if (generation != sceneGeometryGeneration || axis != sceneUpAxis || sign != sceneUpSign) {
        sceneGeometryGeneration = generation;
        sceneUpAxis = axis;
        sceneUpSign = sign;
        ++sceneRevisionCount;
    }
    return sceneRevisionCount;
}

QJsonObject Workspace::sceneState()
{
    QJsonArray objects;
    QString activeId;
    if (const Viewport* view = retopoViewport) {
        for (const Object& object : view->objects)
            objects.append(QJsonObject{{QStringLiteral("id"), object.id},
                                       {QStringLiteral("name"), object.name},
                                       {QStringLiteral("role"), object.role},
                                       {QStringLiteral("parentId"), object.parentId},
                                       {QStringLiteral("visible"), object.visible},
                                       {QStringLiteral("locked"), view->lockedIds.contains(object.id)}});
        if (view->activeIndex >= 0 && view->activeIndex < view->objects.size())
            activeId = view->objects.at(view->activeIndex).id;
    }
    const QJsonObject revision{{QStringLiteral("objects"), objects},
                               {QStringLiteral("activeId"), activeId},
                               {QStringLiteral("meshRevision"), QString::number(sceneRevision())}};
    return QJsonObject{{QStringLiteral("lab"), QStringLiteral("retopo")},
                       {QStringLiteral("revision"), QtUi::jsonRevision(revision)}};
}

} // namespace Retopo
