#include "retopo/editor.h"

#include "retopo/model/result_codes.h"
#include "retopo/viewport.h"

#include <QCoreApplication>
#include <QFrame>
#include <QJsonArray>
#include <QSet>

#include <cmath>

namespace Retopo {

namespace {

const QString busy = QStringLiteral("BUSY");

} // namespace

const QSet<QString>& Editor::mutatingTopologyActions()
{
    static const QSet<QString> actions{
        QStringLiteral("deleteSelected"), QStringLiteral("dissolveSelected"), QStringLiteral("collapseEdge"),
        QStringLiteral("weldVertices"), QStringLiteral("fillRegion"), QStringLiteral("gridFill"),
        QStringLiteral("bridgeGrid"), QStringLiteral("cappedGrid"), QStringLiteral("appendFace"),
        QStringLiteral("transformVertices"), QStringLiteral("loopCut"), QStringLiteral("moveBrush"),
        QStringLiteral("relaxBrush"), QStringLiteral("slideVertices"), QStringLiteral("mirror"),
        QStringLiteral("deleteOpposite"), QStringLiteral("flipMirror"), QStringLiteral("decimate"),
        QStringLiteral("inflate"), QStringLiteral("loopTools"), QStringLiteral("insetFaces")};
    return actions;
}

namespace {

// Every topology action the editor routes: the edits that change the Low, and the brush restore and
// selection commands that do not.
const QSet<QString>& topologyActions()
{
    static const QSet<QString> actions = Editor::mutatingTopologyActions()
        + QSet<QString>{QStringLiteral("brushRestore"), QStringLiteral("selectionPath"), QStringLiteral("edgeChain"),
                        QStringLiteral("selection")};
    return actions;
}

} // namespace

bool isJsonIntegerInRange(const QJsonValue& value, qint32 low, qint32 high)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && number == std::floor(number) && number >= double(low) && number <= double(high);
}

Editor::Editor(Viewport* view)
    : QObject(view)
{
    toolSlots.resize(16);
    buildToolShelf();
    buildToolOptions();
    layoutToolPanels();
    toolOptions->hide();
    toolShelf->hide();
    refreshToolTexts(true);
    // The editor sees the events of its view and widgets before they do.
    QCoreApplication::instance()->installEventFilter(this);
}

Viewport* Editor::viewport() const
{
    return static_cast<Viewport*>(parent());
}

const Object* Editor::currentTarget() const
{
    const Viewport* view = viewport();
    return view ? view->editableTarget() : nullptr;
}

bool Editor::toolApplies(int tool) const
{
    if (tool != SelectTool && tool != SelectLassoTool)
        return currentTarget() != nullptr;
    const Viewport* view = viewport();
    if (!view)
        return false;
    return std::any_of(view->objects.cbegin(), view->objects.cend(), [](const Object& object) {
        return object.visible && object.geometry && object.geometry->vertexCount() > 0;
    });
}

QString Editor::topologyOperation(const QJsonObject& request, QJsonObject* result)
{
    const QString action = request.value(QStringLiteral("action")).toString();
    // These executors manage the caller's result object themselves; every other action starts empty.
    const bool keepsResult = action == QLatin1String("insetFaces") || action == QLatin1String("loopTools")
        || action == QLatin1String("flipMirror") || action == QLatin1String("decimate")
        || action == QLatin1String("inflate");
    // The loop tools manage their result object and their own busy rules (a cancel is always accepted).
    if (request.value(QStringLiteral("action")).isString() && action == QLatin1String("loopTools"))
        return loopToolsOperation(request, result);
    if (result && !keepsResult)
        *result = QJsonObject();
    if (!request.value(QStringLiteral("action")).isString() || !topologyActions().contains(action))
        return invalidArgument;
    if (action == QLatin1String("flipMirror") || action == QLatin1String("decimate")
        || action == QLatin1String("inflate"))
        return flipDecimateInflate(request, result);
    if (action == QLatin1String("collapseEdge") || action == QLatin1String("dissolveSelected"))
        return editOperation(request, result);
    if (action == QLatin1String("insetFaces"))
        return insetOperation(request, result);
    if (action == QLatin1String("selectionPath")) {
        if (request.size() != 5 || !request.value(QStringLiteral("mode")).isString()
            || !request.value(QStringLiteral("operation")).isString()
            || !isJsonIntegerInRange(request.value(QStringLiteral("start")), 0, 2147483647)
            || !isJsonIntegerInRange(request.value(QStringLiteral("end")), 0, 2147483647))
            return invalidArgument;
        return selectPathBetween(request.value(QStringLiteral("mode")).toString(),
                                 std::uint32_t(request.value(QStringLiteral("start")).toDouble()),
                                 std::uint32_t(request.value(QStringLiteral("end")).toDouble()),
                                 request.value(QStringLiteral("operation")).toString());
    }
    if (isBusy())
        return busy;
    // The other topology operations are not built yet: no action applies to the scene.
    return scopeUnsupported;
}

QJsonObject Editor::readTopology(const QJsonObject& request, QString* code)
{
    static const QStringList sections{QStringLiteral("vertices"), QStringLiteral("edges"), QStringLiteral("faces"),
                                      QStringLiteral("selection")};
    if (code)
        code->clear();
    const auto fail = [code](const QString& failure) {
        if (code)
            *code = failure;
        return QJsonObject();
    };
    const QJsonValue section = request.value(QStringLiteral("section"));
    if (request.size() != 3 || !section.isString()
        || !isJsonIntegerInRange(request.value(QStringLiteral("offset")), 0, 2147483647)
        || !isJsonIntegerInRange(request.value(QStringLiteral("limit")), 1, 128)
        || !sections.contains(section.toString()))
        return fail(invalidArgument);
    if (hasBlockingWork())
        return fail(busy);
    // Topology pages are not built yet: nothing can be read.
    return fail(scopeUnsupported);
}

} // namespace Retopo
