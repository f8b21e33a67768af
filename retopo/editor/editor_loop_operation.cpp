// The loop tools command: validation, the busy and staleness rules, surface snapping of the result, the
// commit of "apply" and the preview state of "preview", and the end of the loop tools.

#include "retopo/editor/editor.h"

#include "geometry/object.h"
#include "geometry/shading.h"
#include "geometry/topology_geometry.h"
#include "retopo/model/result_codes.h"
#include "retopo/view/viewport.h"

#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

namespace Retopo {

namespace {


const QSet<QString>& loopOptionKeys()
{
    static const QSet<QString> keys{
        QStringLiteral("tool"), QStringLiteral("influence"), QStringLiteral("iterations"),
        QStringLiteral("segments"), QStringLiteral("radius"), QStringLiteral("twist"),
        QStringLiteral("reverse"), QStringLiteral("closed"), QStringLiteral("regular"),
        QStringLiteral("interpolation"), QStringLiteral("plane"), QStringLiteral("normal"),
        QStringLiteral("guide"), QStringLiteral("locks"), QStringLiteral("loopOrder"),
        QStringLiteral("fit"), QStringLiteral("angleDegrees"), QStringLiteral("flatten"),
        QStringLiteral("restriction"), QStringLiteral("method"), QStringLiteral("loops"),
        QStringLiteral("boundary"), QStringLiteral("curveRestriction"), QStringLiteral("matching"),
        QStringLiteral("strength"), QStringLiteral("minWidth"), QStringLiteral("removeFaces"),
        QStringLiteral("guides"), QStringLiteral("guideMode"), QStringLiteral("conversion"),
        QStringLiteral("guideDistance"), QStringLiteral("guideMaxVertices"), QStringLiteral("guideVertices")};
    return keys;
}

// A loop order entry: a JSON number that is a 32-bit integer of at least 0. The range is checked on the
// double before any conversion, since converting a value outside the integer range is undefined.
bool validLoopOrderEntry(const QJsonValue& value)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number < 0 || number > double(std::numeric_limits<std::int32_t>::max()))
        return false;
    return double(std::int32_t(number)) == number;
}

bool validLoopOrder(const QJsonValue& value)
{
    if (!value.isArray())
        return false;
    const QJsonArray order = value.toArray();
    if (order.size() > 4096)
        return false;
    for (const QJsonValue& entry : order)
        if (!validLoopOrderEntry(entry))
            return false;
    return true;
}

std::set<std::uint32_t> orderedSelection(const QSet<std::uint32_t>& selection)
{
    return std::set<std::uint32_t>(selection.begin(), selection.end());
}

} // namespace

QString Editor::loopToolsFromInspector(const QJsonObject& request)
{
    // Restored on every path, so that nested calls (a guide release, a re-preview) see the right value.
    struct Restore {
        bool& flag;
        bool saved;
        ~Restore() { flag = saved; }
    } restore{loopFromInspector, loopFromInspector};
    loopFromInspector = true;
    return loopToolsOperation(request, nullptr);
}

QString Editor::loopToolsOperation(const QJsonObject& request, QJsonObject* result)
{
    if (result)
        *result = QJsonObject();
    const QJsonValue phaseValue = request.value(QStringLiteral("phase"));
    if (request.value(QStringLiteral("action")) != QJsonValue(QStringLiteral("loopTools")) || !phaseValue.isString())
        return invalidArgument;
    const QString phase = phaseValue.toString();
    if (loopPanelOpen && !loopFromInspector && phase != QLatin1String("cancel"))
        return busyCode;
    if (phase == QLatin1String("cancel")) {
        if (request.size() != 2)
            return invalidArgument;
        closeLoopTools();
        return {};
    }
    const bool apply = phase == QLatin1String("apply");
    if ((!apply && phase != QLatin1String("preview")) || request.size() != 3
        || !request.value(QStringLiteral("options")).isObject())
        return invalidArgument;

    Viewport* view = viewport();
    if (isBusy() || view->ownerBusy || view->inputBlocked
        || ((view->isBusy() || view->preparing) && !loopPreviewActive) || view->hasBakePreviewForActive())
        return busyCode;
    Object* target = targetObject();
    if (!target || !target->topology || !view->isolationRegions.empty())
        return scopeUnsupported;
    const Topology& current = *target->topology;

    if (loopPreviewActive
        && (target->id != loopTargetId || orderedSelection(selectedVertices) != loopSelection
            || !sameStoredTopology(loopOriginalTopology, current))) {
        closeLoopTools();
        return staleTarget;
    }

    const QJsonObject options = request.value(QStringLiteral("options")).toObject();
    for (auto it = options.begin(); it != options.end(); ++it)
        if (!loopOptionKeys().contains(it.key()))
            return invalidArgument;
    if (options.contains(QStringLiteral("interpolation"))) {
        const QJsonValue interpolation = options.value(QStringLiteral("interpolation"));
        if (interpolation != QJsonValue(QStringLiteral("linear")) && interpolation != QJsonValue(QStringLiteral("cubic")))
            return invalidArgument;
    }
    for (const char* key : {"reverse", "closed", "regular"})
        if (options.contains(QLatin1String(key)) && !options.value(QLatin1String(key)).isBool())
            return invalidArgument;
    if (options.contains(QStringLiteral("segments"))
        && !isJsonIntegerInRange(options.value(QStringLiteral("segments")), 0, 64))
        return invalidArgument;
    if (options.contains(QStringLiteral("twist"))
        && !isJsonIntegerInRange(options.value(QStringLiteral("twist")), -8192, 8192))
        return invalidArgument;
    if (options.contains(QStringLiteral("loopOrder")) && !validLoopOrder(options.value(QStringLiteral("loopOrder"))))
        return invalidArgument;

    Topology computed;
    if (!apply && loopFromInspector) {
        loopPreviewShown = false;
        loopPanelOpen = true;
        if (toolOptions)
            toolOptions->hide();
        highlight = Highlight();
        view->update();
    }
    const std::set<std::uint32_t> selection = orderedSelection(selectedVertices);
    try {
        const QString code = loopToolsApply(current, selection, options, computed);
        if (!code.isEmpty())
            return code;
    } catch (const std::bad_alloc&) {
        return resourceLimit;
    }

    if (view->snapToGeometry) {
        const Object* reference = referenceObject(*target);
        const bool surfaceTarget =
            view->snapTarget != QLatin1String("grid") && view->snapTarget != QLatin1String("increment");
        if (reference && reference->geometry && !reference->geometry->hasLookup() && surfaceTarget)
            return workspaceNotReady;
        for (std::size_t i = 0; i < computed.positions.size(); ++i) {
            const bool added = i >= current.positions.size();
            if (!added && computed.positions[i] == current.positions[i])
                continue; // unmoved vertices are never snapped
            const QVector3D referencePoint = added ? computed.positions[i] : current.positions[i];
            computed.positions[i] = snapWorldPoint(reference, computed.positions[i], &referencePoint);
        }
    }
    for (const Polygon& face : computed.faces)
        if (computed.faceTriangles(face).empty())
            return scopeUnsupported;
    transferShading(current, computed, false);

    if (apply) {
        const QSet<std::uint32_t> keptSelection = selectedVertices;
        const std::size_t oldCount = current.positions.size();
        closeLoopTools();
        const bool changed = commitAutomationEdit(*target, std::move(computed));
        if (changed) {
            selectedVertices = keptSelection;
            for (std::size_t v = oldCount; v < target->topology->positions.size(); ++v)
                selectedVertices.insert(std::uint32_t(v));
            markOverlayChanged();
            view->update();
        }
        if (result) {
            result->insert(QStringLiteral("action"), QStringLiteral("loopTools"));
            result->insert(QStringLiteral("changed"), changed);
            result->insert(QStringLiteral("coordinateSpace"), QStringLiteral("world"));
        }
        return {};
    }

    try {
        loopPreviewGeometry = geometryFromTopology(computed, true);
        loopPreviewTopology = std::make_shared<const Topology>(computed);
        loopPreviewDiff = loopPreviewChanges(current, computed);
        loopSourceGeometry = target->geometry;
        loopOriginalTopology = current;
        loopResultTopology = std::move(computed);
        loopOptions = options;
        loopTargetId = target->id;
        loopSelection = selection;
    } catch (const std::bad_alloc&) {
        return resourceLimit;
    }
    loopPreviewActive = true;
    loopPreviewShown = true;
    highlight = Highlight();
    view->update();
    return {};
}

void Editor::closeLoopTools()
{
    const bool panelWasOpen = loopPanelOpen;
    guideArmed = guideStroking = loopPreviewActive = loopPreviewShown = loopPanelOpen = false;
    loopResultTopology = Topology();
    loopOriginalTopology = Topology();
    loopPreviewGeometry.reset();
    loopPreviewTopology.reset();
    loopSourceGeometry.reset();
    loopPreviewDiff = LoopPreviewChanges();
    guideStroke = QJsonArray();
    loopTargetId.clear();
    loopSelection.clear();
    Viewport* view = viewport();
    if (!view)
        return;
    if (QWidget* panel = view->findChild<QWidget*>(QStringLiteral("retopoLoopOptions")))
        panel->hide();
    if (panelWasOpen)
        updateToolOptionsPanel();
    highlight = Highlight();
    view->update();
}

void Editor::snappingChanged()
{
    // The preview's moved vertices follow the snapping settings, so a shown preview is computed again.
    LoopPreviewRefresh refresh;
    refresh.active = loopPreviewActive;
    refresh.valid = &loopPreviewShown;
    refresh.blocking = loopPanelOpen;
    refresh.running = &loopFromInspector;
    refresh.options = loopOptions;
    refresh.operation = [this](const QJsonObject& request) { return loopToolsOperation(request, nullptr); };
    refresh.redraw = [this] { forceRedraw(); };
    refreshLoopPreview(refresh);
}

bool Editor::loopToolsEvent(QEvent* event)
{
    Viewport* view = viewport();
    const bool engaged = loopPreviewActive || loopPanelOpen || guideArmed;
    switch (event->type()) {
    case QEvent::KeyPress:
        if (engaged && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            closeLoopTools();
            return true;
        }
        return false;
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
        if (engaged)
            closeLoopTools();
        return false;
    case QEvent::FocusOut:
        if (guideArmed)
            closeLoopTools();
        return false;
    default:
        break;
    }
    if (guideArmed) {
        const auto* mouse = dynamic_cast<QMouseEvent*>(event);
        if (!mouse)
            return false;
        const auto appendPoint = [&] {
            QVector3D point;
            if (guideStroke.size() < 1024 && surfacePointAt(mouse->position(), point))
                guideStroke.append(QJsonArray{double(point.x()), double(point.y()), double(point.z())});
        };
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            guideStroking = true;
            guideStroke = QJsonArray();
            appendPoint();
            return true;
        }
        if (event->type() == QEvent::MouseMove && guideStroking) {
            appendPoint();
            view->update();
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton && guideStroking) {
            guideArmed = guideStroking = false;
            QJsonArray guides = loopOptions.value(QStringLiteral("guides")).toArray();
            if (guideStroke.size() >= 2 && guides.size() < 64)
                guides.append(guideStroke);
            guideStroke = QJsonArray();
            loopOptions.remove(QStringLiteral("guide"));
            loopOptions.insert(QStringLiteral("guides"), guides);
            QPointer<Editor> self(this);
            const QString code = loopToolsFromInspector(QJsonObject{{QStringLiteral("action"), QStringLiteral("loopTools")},
                                                                    {QStringLiteral("phase"), QStringLiteral("preview")},
                                                                    {QStringLiteral("options"), loopOptions}});
            if (!self)
                return true;
            if (view->messageCallback)
                view->messageCallback(code.isEmpty() ? QStringLiteral("Guide preview ready") : code);
            forceRedraw();
            return true;
        }
    }
    if (loopPanelOpen && !view->isAnimating()) {
        // The open panel owns left-button gestures, so that they do not edit the Low.
        const auto* mouse = dynamic_cast<QMouseEvent*>(event);
        if (!mouse)
            return false;
        if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)
            && mouse->button() == Qt::LeftButton)
            return true;
        if (event->type() == QEvent::MouseMove && mouse->buttons().testFlag(Qt::LeftButton))
            return true;
    }
    return false;
}

} // namespace Retopo
