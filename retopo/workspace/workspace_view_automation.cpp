// The Retopo view's automation: its state with a revision token, and the view commands that frame,
// orbit, pick a standard view or set a display option once the caller's token still matches.

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_automation.h"

#include "retopo/view/bake_preview.h"
#include "retopo/model/result_codes.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"

#include "app/shared/revision.h"
#include "retopo/workspace/workspace_labs.h"
#include "retopo/workspace/workspace_scene.h"

#include <QJsonArray>
#include <QStringList>

#include <cmath>

namespace Retopo {

namespace {

// Whether a "display" command's value fits its key (the automation's table of display options).
bool isValidDisplayOption(const QString& key, const QJsonValue& value)
{
    static const QStringList flags{
        QStringLiteral("mergeEnabled"), QStringLiteral("snapToGeometry"), QStringLiteral("lowEdges"),
        QStringLiteral("highSmooth"),   QStringLiteral("memoryStatistics"), QStringLiteral("grid"),
        QStringLiteral("wire"),         QStringLiteral("xray"),           QStringLiteral("targetBackfaces"),
        QStringLiteral("orthographic"), QStringLiteral("retopologyOverlay"), QStringLiteral("vertexColor")};
    const auto finiteIn = [&value](double low, double high) {
        return value.isDouble() && std::isfinite(value.toDouble()) && value.toDouble() >= low && value.toDouble() <= high;
    };
    if (flags.contains(key))
        return value.isBool();
    if (key == QLatin1String("mergeRadius"))
        return finiteIn(2.0, 200.0);
    if (key == QLatin1String("snapTarget"))
        return value.isString() && Viewport::snapTargets().contains(value.toString());
    if (key == QLatin1String("snapStep") || key == QLatin1String("retopologyOffset"))
        return finiteIn(0.0, 1000000.0);
    if (key == QLatin1String("opacity"))
        return finiteIn(0.0, 1.0);
    if (key == QLatin1String("material"))
        return finiteIn(0.0, 2.0) && value.toDouble() == std::floor(value.toDouble());
    return false;
}



bool finite(float value)
{
    return std::isfinite(value);
}

bool finite(const QVector3D& v)
{
    return finite(v.x()) && finite(v.y()) && finite(v.z());
}

QJsonArray vectorJson(const QVector3D& v)
{
    return QJsonArray{double(v.x()), double(v.y()), double(v.z())};
}

// The standard views in the order of their view preset numbers, starting at -1.
const QStringList& standardViews()
{
    static const QStringList views{QStringLiteral("perspective"), QStringLiteral("front"), QStringLiteral("right"),
                                   QStringLiteral("top"),         QStringLiteral("back"),  QStringLiteral("left"),
                                   QStringLiteral("bottom")};
    return views;
}

// The arguments of one view command, checked against the action's exact key set.
bool validViewArguments(const QString& action, const QJsonObject& command)
{
    if (action == QLatin1String("frameAll"))
        return command.size() == 2;
    if (action == QLatin1String("orbitPoint")) {
        const QJsonValue point = command.value(QStringLiteral("point"));
        if (command.size() != 3 || !point.isArray() || point.toArray().size() != 3)
            return false;
        for (const QJsonValue component : point.toArray()) {
            const double number = component.toDouble();
            if (!component.isDouble() || !std::isfinite(number) || std::abs(number) > 1e12)
                return false;
        }
        return true;
    }
    if (action == QLatin1String("orbitCenter")) {
        const QJsonValue id = command.value(QStringLiteral("objectId"));
        return command.size() == 3 && id.isString() && !id.toString().isEmpty() && id.toString().size() <= 128;
    }
    if (action == QLatin1String("standardView")) {
        const QJsonValue view = command.value(QStringLiteral("view"));
        return command.size() == 3 && view.isString() && standardViews().contains(view.toString());
    }
    if (action == QLatin1String("display")) {
        const QJsonValue key = command.value(QStringLiteral("key"));
        return command.size() == 4 && key.isString()
            && isValidDisplayOption(key.toString(), command.value(QStringLiteral("value")));
    }
    return false;
}

// The object an "orbitCenter" command names: its index, or an error code.
QString findOrbitObject(const std::vector<Object>& objects, const QString& objectId, int& index)
{
    index = -1;
    if (objects.empty())
        return invalidArgument;
    QSet<QString> seen;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const QString& id = objects.at(i).id;
        if (id.isEmpty() || seen.contains(id))
            return invalidArgument;
        seen.insert(id);
        if (id == objectId)
            index = int(i);
    }
    if (index < 0)
        return invalidArgument;
    const Object& object = objects.at(std::size_t(index));
    if (!object.parentId.isEmpty() || !object.geometry || object.geometry->vertexCount() == 0)
        return QStringLiteral("SCOPE_UNSUPPORTED");
    const Bounds& box = object.geometry->bounds;
    for (int axis = 0; axis < 3; ++axis) {
        const float low = box.min[axis];
        const float high = box.max[axis];
        if (!finite(low) || !finite(high) || low > high || !finite((low + high) * 0.5f))
            return invalidArgument;
    }
    return {};
}

} // namespace

bool WorkspaceAutomation::automationOccupied() const
{
    return hub.isBusy() || !hub.labs->pendingLab.isEmpty(); // busy includes a lab preparation
}

bool WorkspaceAutomation::viewBusy()
{
    const Viewport* view = hub.viewport;
    if (automationOccupied() || (view && view->editor && view->editor->isBusy()) || (view && view->preparing)
        || (hub.bakePreview && hub.bakePreview->isRunning()))
        return true;
    return hub.bakePreview && hub.bakePreview->state().value(QStringLiteral("held")).toBool();
}

QJsonObject WorkspaceAutomation::viewState(QString* error)
{
    if (error)
        error->clear();
    const auto fail = [error](const QString& code) {
        if (error)
            *error = code;
        return QJsonObject();
    };
    Viewport* view = hub.viewport;
    if (!view)
        return fail(QStringLiteral("WORKSPACE_NOT_READY"));
    const Viewport& s = *view;
    if (quint32(view->upAxis) > 2 || (view->upSign != -1 && view->upSign != 1))
        return fail(invalidArgument);
    if (view->objects.size() > 4096 || s.orbitObjectId.size() > 128)
        return fail(QStringLiteral("RESOURCE_LIMIT"));
    if (!finite(s.pivot))
        return fail(invalidArgument);
    if (!finite(s.yaw) || !finite(s.pitch) || !finite(s.distance) || s.distance <= 0.0f || !finite(s.sceneRadius)
        || !finite(s.childOffset) || !finite(s.retopologyOffset) || s.retopologyOffset < 0.0f
        || s.retopologyOffset > 1000000.0f)
        return fail(invalidArgument);

    const QJsonObject camera{{QStringLiteral("yaw"), double(s.yaw)},
                             {QStringLiteral("pitch"), double(s.pitch)},
                             {QStringLiteral("distance"), double(s.distance)},
                             {QStringLiteral("pivot"), vectorJson(s.pivot)},
                             {QStringLiteral("upAxis"), view->upAxis},
                             {QStringLiteral("upSign"), view->upSign},
                             {QStringLiteral("orthographic"), s.orthographic},
                             {QStringLiteral("orbitObjectId"), s.orbitObjectId}};
    const QJsonObject display{
        {QStringLiteral("grid"), s.grid},
        {QStringLiteral("wire"), s.wire},
        {QStringLiteral("xray"), s.xray},
        {QStringLiteral("targetBackfaces"), s.targetBackfaces},
        {QStringLiteral("snapToGeometry"), s.snapToGeometry},
        {QStringLiteral("snapTarget"), s.snapTarget},
        {QStringLiteral("snapStep"), double(s.snapStep)},
        {QStringLiteral("mergeEnabled"), s.mergeEnabled},
        {QStringLiteral("mergeRadius"), double(s.mergeRadius)},
        {QStringLiteral("highSmooth"), s.highSmooth},
        {QStringLiteral("lowEdges"), s.lowEdges},
        {QStringLiteral("vertexColor"), s.vertexColor},
        {QStringLiteral("retopologyOverlay"), s.retopologyOverlay},
        {QStringLiteral("retopologyOffset"), double(s.retopologyOffset)},
        {QStringLiteral("opacity"), double(s.opacity)},
        {QStringLiteral("material"), s.material},
        {QStringLiteral("memoryStatistics"), view->window()->property("memoryStatisticsVisible").toBool()}};
    const QJsonObject size{{QStringLiteral("width"), view->width()}, {QStringLiteral("height"), view->height()}};
    const QJsonObject revision{{QStringLiteral("orbitPointPinned"), s.orbitPointPinned},
                               {QStringLiteral("display"), display},
                               {QStringLiteral("camera"), camera},
                               {QStringLiteral("viewport"), size},
                               {QStringLiteral("meshRevision"), QString::number(hub.scene->revision())},
                               {QStringLiteral("isolationRevision"), QString::number(view->isolationGeneration)},
                               {QStringLiteral("isolationScene"), QString::number(view->displayGeneration)},
                               {QStringLiteral("surfaceOverlay"), s.surfaceOverlay},
                               {QStringLiteral("childOffset"), double(s.childOffset)},
                               {QStringLiteral("sceneRadius"), double(s.sceneRadius)}};

    const bool busy = viewBusy();
    const bool ready =
        !busy && hub.currentLabId() == QLatin1String("retopo") && view->width() >= 1 && view->height() >= 1;
    return QJsonObject{{QStringLiteral("revision"), QtUi::jsonRevision(revision)},
                       {QStringLiteral("camera"), camera},
                       {QStringLiteral("display"), display},
                       {QStringLiteral("viewport"), size},
                       {QStringLiteral("busy"), busy},
                       {QStringLiteral("ready"), ready}};
}

QString WorkspaceAutomation::applyViewCommand(const QJsonObject& command, bool* changed)
{
    if (changed)
        *changed = false;
    const QJsonValue actionValue = command.value(QStringLiteral("action"));
    const QJsonValue expected = command.value(QStringLiteral("expectedRevision"));
    if (!actionValue.isString() || !expected.isString() || expected.toString().size() != 64)
        return invalidArgument;
    const QString action = actionValue.toString();
    if (!validViewArguments(action, command))
        return invalidArgument;
    // Automation may switch the memory statistics off, never on.
    if (action == QLatin1String("display")
        && command.value(QStringLiteral("key")).toString() == QLatin1String("memoryStatistics")
        && command.value(QStringLiteral("value")).toBool())
        return invalidArgument;

    QString error;
    const QJsonObject before = viewState(&error);
    if (!error.isEmpty())
        return error;
    if (expected.toString() != before.value(QStringLiteral("revision")).toString())
        return QStringLiteral("STALE_REVISION");
    if (before.value(QStringLiteral("busy")).toBool())
        return QStringLiteral("BUSY");
    if (!before.value(QStringLiteral("ready")).toBool())
        return QStringLiteral("WORKSPACE_NOT_READY");

    QPointer<Viewport> view = hub.viewport;
    int orbitIndex = -1;
    if (action == QLatin1String("orbitCenter")) {
        const QString code = findOrbitObject(view->objects, command.value(QStringLiteral("objectId")).toString(),
                                             orbitIndex);
        if (!code.isEmpty())
            return code;
    }
    QPointer<Workspace> self(&hub);
    if (!hub.canStartOperation(QStringLiteral("retopoView")))
        return QStringLiteral("BUSY");
    if (!self || !view)
        return QStringLiteral("WORKSPACE_NOT_READY");

    if (action == QLatin1String("frameAll")) {
        view->frameObjects(true);
    } else if (action == QLatin1String("orbitCenter")) {
        view->frameObject(orbitIndex);
    } else if (action == QLatin1String("orbitPoint")) {
        const QJsonArray point = command.value(QStringLiteral("point")).toArray();
        if (!view->setOrbitPoint(QVector3D(float(point.at(0).toDouble()), float(point.at(1).toDouble()),
                                           float(point.at(2).toDouble()))))
            return invalidArgument;
    } else if (action == QLatin1String("display")) {
        if (!view->setViewOption(command.value(QStringLiteral("key")).toString(),
                                 command.value(QStringLiteral("value"))))
            return invalidArgument;
        hub.publish();
        if (!self)
            return changed ? QStringLiteral("WORKSPACE_NOT_READY") : QString();
    } else if (action == QLatin1String("standardView")) {
        view->setViewPreset(int(standardViews().indexOf(command.value(QStringLiteral("view")).toString())) - 1);
    }

    if (!changed)
        return {};
    const QJsonObject after = viewState(&error);
    *changed = after.value(QStringLiteral("revision")) != before.value(QStringLiteral("revision"));
    return error;
}

} // namespace Retopo
