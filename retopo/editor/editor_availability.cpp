// What the rest of the program asks the editor before it offers a tool or function: whether the tool may
// run now, which widget holds its settings, the status of the Create tool's two inspector settings; and
// the radius step of the bracket keys, and the cancellation of a running Create placement.

#include "retopo/editor/editor.h"

#include "app/shared/number_edits.h"
#include "geometry/topology_geometry.h"
#include "retopo/view/viewport.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>

namespace Retopo {

QWidget* Editor::isFunctionAvailable(int tool) const
{
    QWidget* host = inspectorShelfHost.data();
    if (!host || !host->isEnabled() || !operationBlocker(tool, false).isEmpty())
        return nullptr;
    return host;
}

bool Editor::isToolAvailable(int tool, bool anyTool) const
{
    const QWidget* host = inspectorShelfHost.data();
    return host && host->isEnabled() && operationBlocker(tool, anyTool).isEmpty();
}

QJsonObject Editor::createSettingStatus(const QString& key) const
{
    const bool method = key == QLatin1String("polyMethod");
    if (!method && key != QLatin1String("polyExtrudeMode"))
        return {};
    const Viewport* view = viewport();
    const int methodIndex = createMethodCombo ? createMethodCombo->currentIndex() : 0;
    const int extrudeIndex = extrudeModeCombo ? extrudeModeCombo->currentIndex() : 1;
    QJsonArray token{QString::number(view->overlayGeneration), QString::number(view->sceneGeneration),
                     QString::number(createMethodChanges), selectionObjectId, currentTool, methodIndex, key};
    if (!method) {
        token.append(QString::number(extrudeModeChanges));
        token.append(extrudeIndex);
    }
    const QWidget* host = inspectorShelfHost.data();
    const bool leased = host && host->property("uiInspectorSettingsLease").toBool();
    const bool usable = !leased && operationBlocker(CreateTool, false).isEmpty();
    const bool quad = methodIndex == 5;
    const bool ready = usable && (method || quad);
    const QString reason = usable && !method && !quad ? QStringLiteral("Choose Quad as the Create method.") : QString();
    return QJsonObject{{QStringLiteral("value"), method ? methodIndex : extrudeIndex},
                       {QStringLiteral("token"), QString::fromUtf8(QJsonDocument(token).toJson(QJsonDocument::Compact))},
                       {QStringLiteral("ready"), ready},
                       {QStringLiteral("reason"), reason}};
}

void Editor::radiusStep(int direction, bool second)
{
    // The Create tool's radii are not stepped: the branch that would step them belongs to a tool id that
    // activation never keeps, so the keys and the workspace action only ever step the brush radius.
    Q_UNUSED(second);
    const int step = direction < 0 ? -5 : 5;
    if ((currentTool != MoveTool && currentTool != RelaxTool) || !targetObject() || !brushRadiusEdit)
        return;
    brushRadiusEdit->setValue(brushRadiusEdit->value() + step);
    Viewport* view = viewport();
    ++view->overlayGeneration;
    view->update();
}

void Editor::cancelPlacement()
{
    if (!placementActive)
        return;
    placementActive = false;
    placementMoved = false;
    placementApplied = false;
    placementSplit = false;
    placementIndices.clear();
    placementAffectedFaces.clear();
    placementIndex = -1;
    createContinuation = CreateContinuation();
    weldTargetVertex = -1;
    Viewport* view = viewport();
    for (Object& object : view->objects) {
        if (object.id != placementObjectId || !object.topology)
            continue;
        *object.topology = placementTopology;
        object.geometry = geometryFromTopology(*object.topology, false);
        view->invalidateGeometry();
        break;
    }
    selectedVertices = placementSelection;
    if (view->viewChangedCallback)
        view->viewChangedCallback();
    ++view->overlayGeneration;
    view->update();
}

} // namespace Retopo
