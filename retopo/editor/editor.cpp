// The editor's construction and teardown, its tools, the topology command's dispatch and the topology reads.

#include "retopo/editor/editor.h"

#include "retopo/editor/tools/brush/brush.h"
#include "retopo/editor/tools/contours/contours.h"
#include "retopo/editor/tools/create/create.h"
#include "retopo/editor/tools/delete/delete.h"
#include "retopo/editor/tools/fill_hole/fill_hole.h"
#include "retopo/editor/tools/gizmo/gizmo.h"
#include "retopo/editor/tools/grid_fill/grid_fill.h"
#include "retopo/editor/tools/inset/inset.h"
#include "retopo/editor/tools/knife/knife.h"
#include "retopo/editor/tools/loop_cut/loop_cut.h"
#include "retopo/editor/tools/select/select.h"
#include "retopo/editor/tools/strokes/strokes.h"
#include "retopo/editor/tools/transform/transform.h"

#include "geometry/topology_geometry.h"
#include "retopo/model/result_codes.h"
#include "retopo/ops/topology_ops.h"
#include "retopo/view/viewport.h"

#include <QCoreApplication>
#include <QFrame>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QSet>

#include <cmath>

namespace Retopo {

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
    createToolObject = std::make_unique<Tools::Create>(*this);
    selectToolObject = std::make_unique<Tools::Select>(*this);
    deleteToolObject = std::make_unique<Tools::Delete>(*this);
    brushToolObject = std::make_unique<Tools::Brush>(*this);
    knifeToolObject = std::make_unique<Tools::Knife>(*this);
    loopCutToolObject = std::make_unique<Tools::LoopCut>(*this);
    contoursToolObject = std::make_unique<Tools::Contours>(*this);
    strokesToolObject = std::make_unique<Tools::Strokes>(*this);
    gizmoToolObject = std::make_unique<Tools::Gizmo>(*this);
    transformToolObject = std::make_unique<Tools::Transform>(*this);
    gridFillToolObject = std::make_unique<Tools::GridFill>(*this);
    fillHoleToolObject = std::make_unique<Tools::FillHole>(*this);
    insetToolObject = std::make_unique<Tools::Inset>(*this);
    toolSlots.resize(16);
    buildToolShelf();
    buildToolOptions();
    layoutToolPanels();
    toolOptions->hide();
    toolShelf->hide();
    refreshToolTexts(true);
    // The editor sees the events of its view and widgets before they do.
    QCoreApplication::instance()->installEventFilter(this);
    if (view) {
        view->editor = this;
        view->attachEditor(this, this);
    }
}

Editor::~Editor()
{
    // A preview warm-up still running works on its own copy of the Low but runs this program's code on the
    // shared pool: it must end before the editor goes, or a program ending meanwhile unloads under it.
    for (auto* watcher : findChildren<QFutureWatcher<TopologyPreviewCache>*>(QString(), Qt::FindDirectChildrenOnly))
        watcher->waitForFinished();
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
    const QJsonValue actionValue = request.value(QStringLiteral("action"));
    const QString action = actionValue.isString() ? actionValue.toString() : QString();
    // These executors manage the caller's result object themselves.
    if (action == QLatin1String("insetFaces"))
        return insetTool().operation(request, result);
    if (action == QLatin1String("loopTools"))
        return loopToolsOperation(request, result);
    if (action == QLatin1String("flipMirror") || action == QLatin1String("decimate")
        || action == QLatin1String("inflate"))
        return flipDecimateInflate(request, result);
    // Every other action starts from an empty result object.
    if (result)
        *result = QJsonObject();
    if (action == QLatin1String("moveBrush") || action == QLatin1String("relaxBrush"))
        return brushTool().stepCommand(request);
    if (action == QLatin1String("brushRestore"))
        return brushTool().restore(request);
    static const QSet<QString> editActions{
        QStringLiteral("deleteSelected"), QStringLiteral("dissolveSelected"), QStringLiteral("collapseEdge"),
        QStringLiteral("weldVertices"), QStringLiteral("fillRegion"), QStringLiteral("gridFill"),
        QStringLiteral("bridgeGrid"), QStringLiteral("cappedGrid"), QStringLiteral("appendFace"),
        QStringLiteral("transformVertices"), QStringLiteral("loopCut"), QStringLiteral("slideVertices"),
        QStringLiteral("mirror"), QStringLiteral("deleteOpposite")};
    if (editActions.contains(action))
        return editOperation(request, result);
    if (action == QLatin1String("selectionPath")) {
        const QJsonValue mode = request.value(QStringLiteral("mode"));
        const QJsonValue operation = request.value(QStringLiteral("operation"));
        const QJsonValue start = request.value(QStringLiteral("start"));
        const QJsonValue end = request.value(QStringLiteral("end"));
        if (request.size() != 5 || !mode.isString() || !operation.isString()
            || !isJsonIntegerInRange(start, 0, 2147483647) || !isJsonIntegerInRange(end, 0, 2147483647))
            return invalidArgument;
        return selectPathBetween(mode.toString(), std::uint32_t(start.toDouble()), std::uint32_t(end.toDouble()),
                                 operation.toString());
    }
    // "edgeChain", or an explicit "selection"; any other action fails the selection's shape check.
    return selectionCommand(request);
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
    const QJsonValue sectionValue = request.value(QStringLiteral("section"));
    const QJsonValue offsetValue = request.value(QStringLiteral("offset"));
    const QJsonValue limitValue = request.value(QStringLiteral("limit"));
    if (request.size() != 3 || !sectionValue.isString() || !isJsonIntegerInRange(offsetValue, 0, 2147483647)
        || !isJsonIntegerInRange(limitValue, 1, 128))
        return fail(invalidArgument);
    const QString section = sectionValue.toString();
    const int kind = int(sections.indexOf(section));
    if (kind < 0)
        return fail(invalidArgument);
    if (selectionBusy())
        return fail(busyCode);
    const Object* target = currentTarget();
    if (!target)
        return fail(scopeUnsupported);
    const Topology& topology = *target->topology;
    const QString integrity = checkTopologyIntegrity(topology);
    if (!integrity.isEmpty())
        return fail(integrity);

    const QString selectionMode = faceMode() ? QStringLiteral("face")
        : edgeMode()                         ? QStringLiteral("edge")
                                             : QStringLiteral("vertex");
    const std::uint64_t offset = std::uint64_t(offsetValue.toDouble());
    const std::uint64_t limit = std::uint64_t(limitValue.toDouble());
    std::uint64_t total = 0;
    std::vector<std::uint32_t> pageIndices;
    if (kind == 3) {
        const std::size_t count = selectionMode == QLatin1String("face") ? topology.faces.size()
            : selectionMode == QLatin1String("edge")                      ? topology.edges.size()
                                                                          : topology.positions.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (!isComponentSelected(selectionMode, std::uint32_t(i)))
                continue;
            if (total >= offset && pageIndices.size() < limit)
                pageIndices.push_back(std::uint32_t(i));
            ++total;
        }
    } else {
        total = kind == 0 ? topology.positions.size() : kind == 1 ? topology.edges.size() : topology.faces.size();
    }
    if (total < offset)
        return fail(invalidArgument);
    const std::uint64_t pageEnd = offset + std::min(total - offset, limit);
    if (kind != 3)
        for (std::uint64_t i = offset; i < pageEnd; ++i)
            pageIndices.push_back(std::uint32_t(i));
    if (kind == 2) {
        std::uint64_t corners = 0;
        for (std::uint32_t f : pageIndices)
            corners += topology.faces[f].size();
        if (corners > 32768)
            return fail(resourceLimit);
    }

    QJsonArray items;
    for (std::uint32_t i : pageIndices) {
        QJsonObject item{{QStringLiteral("index"), qint64(i)}};
        if (kind == 0) {
            const QVector3D& p = topology.positions[i];
            item.insert(QStringLiteral("position"), QJsonArray{double(p.x()), double(p.y()), double(p.z())});
            item.insert(QStringLiteral("selected"), isComponentSelected(QStringLiteral("vertex"), i));
        } else if (kind == 1) {
            item.insert(QStringLiteral("vertices"),
                        QJsonArray{qint64(topology.edges[i][0]), qint64(topology.edges[i][1])});
            item.insert(QStringLiteral("selected"), isComponentSelected(QStringLiteral("edge"), i));
        } else if (kind == 2) {
            QJsonArray corners;
            for (std::uint32_t v : topology.faces[i])
                corners.append(qint64(v));
            item.insert(QStringLiteral("vertices"), corners);
            item.insert(QStringLiteral("selected"), isComponentSelected(QStringLiteral("face"), i));
        }
        items.append(item);
    }
    QJsonObject page;
    page.insert(QStringLiteral("objectId"), target->id);
    page.insert(QStringLiteral("section"), section);
    page.insert(QStringLiteral("selectionMode"), selectionMode);
    page.insert(QStringLiteral("edgeDefinition"), QStringLiteral("topology.edges"));
    page.insert(QStringLiteral("positionSpace"), QStringLiteral("object_local"));
    page.insert(QStringLiteral("coordinateSpace"), QStringLiteral("world"));
    page.insert(QStringLiteral("offset"), qint64(offset));
    page.insert(QStringLiteral("totalCount"), qint64(total));
    page.insert(QStringLiteral("items"), items);
    page.insert(QStringLiteral("nextOffset"), pageEnd < total ? QJsonValue(qint64(pageEnd)) : QJsonValue());
    return page;
}

QJsonObject Editor::statusJson() const
{
    const QString mode = faceMode() ? QStringLiteral("face") : edgeMode() ? QStringLiteral("edge") : QStringLiteral("vertex");
    QJsonObject status;
    status.insert(QStringLiteral("tool"), baseTool >= 0 ? baseTool : currentTool);
    status.insert(QStringLiteral("componentMode"), mode);
    status.insert(QStringLiteral("selectedVertexCount"), qint64(selectedVertices.size()));
    status.insert(QStringLiteral("explicitSelectionEdgeCount"), qint64(selectedEdges.size()));
    status.insert(QStringLiteral("explicitSelectionFaceCount"), qint64(selectedFaces.size()));
    status.insert(QStringLiteral("canUndo"), !history.empty());
    status.insert(QStringLiteral("canRedo"), !redoHistory.empty());
    status.insert(QStringLiteral("gestureActive"), hasBlockingWork());
    return status;
}

bool Editor::selectionBusy() const
{
    // The first four interaction flags the edit busy test reads after the blocking work.
    if (hasBlockingWork() || subtractAreaActive || fillPaintActive || deletionSnapshotPending || objectClickPending
        || baseTool >= 0)
        return true;
    const Viewport* view = viewport();
    return view && view->isAnimating();
}

} // namespace Retopo
