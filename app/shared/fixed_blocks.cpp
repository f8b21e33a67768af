#include "app/shared/fixed_blocks.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/inspector_grid_services.h"
#include "ui/viewport_tool_docks.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QWidget>

#include <cmath>

namespace QtUi {

namespace {

using Spec = FixedParameterDescriptor;

Spec number(const char* key, const char* field, const char* label, double minimum, double maximum, double step,
            QJsonValue defaultValue, int flags, int displayUnit = 0)
{
    return Spec{QString::fromUtf8(key), QString::fromUtf8(field), QString::fromUtf8(label), 0, minimum, maximum,
                step, defaultValue, flags, {}, displayUnit};
}

Spec boolean(const char* key, const char* field, const char* label, bool defaultValue, int flags)
{
    return Spec{QString::fromUtf8(key), QString::fromUtf8(field), QString::fromUtf8(label), 1, 0, 0, 0,
                defaultValue, flags, {}, 0};
}

Spec choice(const char* key, const char* field, const char* label, int defaultValue,
            std::initializer_list<const char*> labels)
{
    Spec spec{QString::fromUtf8(key), QString::fromUtf8(field), QString::fromUtf8(label), 2, 0, 0, 0,
              defaultValue, 15, {}, 0};
    int value = 0;
    for (const char* text : labels)
        spec.choices.append({QJsonValue(value++), QString::fromUtf8(text)});
    return spec;
}

// Built before main runs and never changed afterwards.
const std::vector<Spec> uvSpecs = {
    number("uv.parameter.edgeMargin", "edgeMargin", "Edge margin (%)", 0, 25, 0.00000001, 0.390625, 15),
    number("uv.parameter.gap", "gap", "Island gap (%)", 0, 25, 0.00000001, 0.78125, 15),
    number("uv.parameter.brushStrength", "brushStrength", "Density paint strength (%)", 1, 80, 1, 10, 15),
    number("uv.parameter.brushSoftness", "brushSoftness", "Density paint softness (%)", 0, 100, 1, 70, 15),
    boolean("uv.parameter.paintMoveContour", "paintMoveContour", "Move density contours", false, 15),
    number("uv.parameter.brushRadius", "brushRadius", "Brush radius (px)", 4, 180, 1, 45, 15),
    number("uv.parameter.paintMinDensity", "paintMinDensity", "Minimum density (%)", 10, 100, 1, 50, 15),
};
const std::vector<Spec> paintSpecs = {
    number("paint.parameter.brushSize", "radiusLogicalPixels", "Brush size (px)", 5, 500, 1, 40, 7),
    number("paint.parameter.brushStrength", "flow", "Brush strength (%)", 0, 100, 1, 30, 7),
    number("paint.parameter.brushHardness", "hardness", "Brush hardness (%)", 0, 100, 1, 50, 7),
    number("paint.parameter.maskValue", "maskValue", "Mask brush value (%)", 0, 100, 1, 100, 7),
};
const std::vector<Spec> sculptSpecs = {
    number("sculpt.parameter.brushRadius", "radius", "Brush radius (px)", 2, 2000, 1, 64, 7),
    number("sculpt.parameter.brushStrength", "strength", "Brush strength (0\u20131)", 0, 1, 0.001, 0.25, 7),
    number("sculpt.parameter.brushHardness", "hardness", "Brush hardness (0\u20131)", 0, 1, 0.001, 0.5, 7),
};
const std::vector<Spec> retopoSpecs = {
    boolean("retopo.parameter.knifeAutoFit", "knifeSnap", "Knife auto fit to surface", true, 15),
    choice("retopo.parameter.createMethod", "polyMethod", "Create method", 0,
           {"Tri / Quad", "Triangle", "Quad+", "Edge", "Vertex", "Quad"}),
    choice("retopo.parameter.createExtrudeMode", "polyExtrudeMode", "Create extrusion mode", 1,
           {"Parallel", "Bend", "Flex"}),
};
const std::vector<Spec> bakeSpecs = {
    boolean("bake.parameter.showCage", "showCage", "Show cage", false, 15),
    number("bake.parameter.bevelWidthStep", "widthStepMeters", "Bevel brush width step (mm)", 0.001, 1000000, 0.001,
           1, 9, 1),
};

QJsonObject block(const QString& id, const QString& label, int width, int height, const QString& source)
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("label"), label},
                       {QStringLiteral("widthHalfUnits"), width},
                       {QStringLiteral("heightHalfUnits"), height},
                       {QStringLiteral("sourceBlockId"), source}};
}

void appendControlBlocks(QJsonArray& blocks, const QString& lab,
                         std::initializer_list<std::pair<const char*, const char*>> controls)
{
    const std::vector<Spec>& specs = fixedLayoutSpecFor(lab);
    for (const auto& [blockId, key] : controls) {
        const auto spec = std::find_if(specs.begin(), specs.end(),
                                       [key = QString::fromUtf8(key)](const Spec& s) { return s.key == key; });
        if (spec == specs.end())
            continue;
        blocks.append(block(QString::fromUtf8(blockId), spec->label, 8, 4, QStringLiteral("inspector-controls")));
    }
}

QJsonArray baseBlocksWithIds(const QJsonArray& base, const QStringList& ids)
{
    QJsonArray kept;
    for (const QJsonValue& value : base) {
        if (ids.contains(value.toObject().value(QStringLiteral("id")).toString()))
            kept.append(value);
    }
    return kept;
}

bool isIntegral(const QJsonValue& value)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && std::trunc(number) == number;
}

} // namespace

bool isBakeViewportLab(const QString& lab)
{
    return lab == QLatin1String("bake") || lab == QLatin1String("paint");
}

bool labHasInspectorSection(const QString& lab, const QString& section)
{
    if (lab == QLatin1String("retopo"))
        return section == QLatin1String("scene") || section == QLatin1String("functions")
            || section == QLatin1String("tools");
    if (lab == QLatin1String("bake"))
        return section == QLatin1String("scene") || section == QLatin1String("tools")
            || section == QLatin1String("functions");
    if (lab == QLatin1String("sculpt"))
        return section == QLatin1String("brushes");
    if (lab == QLatin1String("paint"))
        return section == QLatin1String("layers");
    return false;
}

QString primaryInspectorSection(const QString& lab)
{
    if (lab == QLatin1String("retopo"))
        return QStringLiteral("tools");
    if (lab == QLatin1String("bake"))
        return QStringLiteral("scene");
    if (lab == QLatin1String("sculpt"))
        return QStringLiteral("brushes");
    if (lab == QLatin1String("paint"))
        return QStringLiteral("layers");
    return QString();
}

bool isUiBlockId(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("\\Aui-block-[a-zA-Z0-9_-]{1,119}\\z"));
    return pattern.match(text).hasMatch();
}

bool hasExplicitPlacement(const QJsonArray& cells)
{
    return !cells.isEmpty() && cells.first().isObject()
        && cells.first().toObject().contains(QStringLiteral("xHalfUnits"));
}

const std::vector<FixedParameterDescriptor>& fixedLayoutSpecFor(const QString& lab)
{
    if (lab == QLatin1String("uv"))
        return uvSpecs;
    if (lab == QLatin1String("paint"))
        return paintSpecs;
    if (lab == QLatin1String("sculpt"))
        return sculptSpecs;
    if (lab == QLatin1String("retopo"))
        return retopoSpecs;
    if (lab == QLatin1String("bake"))
        return bakeSpecs;
    static const std::vector<FixedParameterDescriptor> none;
    return none;
}

QJsonArray fixedInspectorBlocks(const QString& lab, const QJsonArray& baseBlocks, bool includeCreateBlocks)
{
    const QString actions = QStringLiteral("inspector-actions");
    if (lab == QLatin1String("retopo")) {
        QJsonArray blocks = baseBlocks;
        blocks.append(block(QStringLiteral("retopo-inspector-frame-all"), QStringLiteral("Frame All"), 2, 2, actions));
        blocks.append(
            block(QStringLiteral("retopo-inspector-frame-selection"), QStringLiteral("Frame Selection"), 2, 2, actions));
        if (includeCreateBlocks) {
            blocks.append(
                block(QStringLiteral("retopo-inspector-create-method"), QStringLiteral("Create method"), 4, 2, actions));
            blocks.append(block(QStringLiteral("retopo-inspector-create-extrusion-mode"),
                                QStringLiteral("Create extrusion mode"), 4, 2, actions));
        }
        return blocks;
    }
    if (lab == QLatin1String("sculpt")) {
        QJsonArray blocks = baseBlocks;
        appendControlBlocks(blocks, lab,
                            {{"sculpt-inspector-brush-radius", "sculpt.parameter.brushRadius"},
                             {"sculpt-inspector-brush-strength", "sculpt.parameter.brushStrength"},
                             {"sculpt-inspector-brush-hardness", "sculpt.parameter.brushHardness"}});
        return blocks;
    }
    if (lab == QLatin1String("bake")) {
        QJsonArray blocks =
            baseBlocksWithIds(baseBlocks, {QStringLiteral("bake-scene-showAll"), QStringLiteral("bake-scene-hideAll")});
        blocks.append(block(QStringLiteral("bake-inspector-frame-all"), QStringLiteral("Frame All"), 2, 2, actions));
        blocks.append(block(QStringLiteral("bake-inspector-frame-map"), QStringLiteral("Frame Map"), 2, 2, actions));
        blocks.append(block(QStringLiteral("bake-inspector-show-cage"), QStringLiteral("Show Cage"), 4, 2, actions));
        return blocks;
    }
    if (lab == QLatin1String("paint")) {
        QJsonArray blocks = baseBlocksWithIds(
            baseBlocks, {QStringLiteral("paint-layer-move-up"), QStringLiteral("paint-layer-move-down")});
        appendControlBlocks(blocks, lab,
                            {{"paint-inspector-brush-strength", "paint.parameter.brushStrength"},
                             {"paint-inspector-brush-size", "paint.parameter.brushSize"},
                             {"paint-inspector-brush-hardness", "paint.parameter.brushHardness"}});
        return blocks;
    }
    return baseBlocks;
}

namespace Grid {

bool applyFixedLayout(InspectorGridLayout* layout, const QJsonArray& cells, const QList<QPoint>& anchorPositions)
{
    const QList<QWidget*> widgets = collectFixedCells(layout, cells);
    if (widgets.isEmpty())
        return false;

    QHash<QWidget*, QSize> compactSizes;
    QSet<QWidget*> gaps;
    QHash<QWidget*, QPoint> positions;
    QList<std::pair<QWidget*, QJsonObject>> placed;
    int nextCell = 0;
    int nextAnchor = 0;
    for (QWidget* widget : widgets) {
        if (widget->property("fixedBlockCellAnchor").toBool()) {
            if (nextAnchor >= anchorPositions.size())
                return false;
            positions.insert(widget, anchorPositions.at(nextAnchor++));
            continue;
        }
        const QJsonObject cell = cells.at(nextCell++).toObject();
        if (!isValidGapCell(cell) || !isValidCompactCell(cell))
            return false;
        const bool hasX = cell.contains(QStringLiteral("xHalfUnits"));
        if (hasX != cell.contains(QStringLiteral("yHalfUnits")))
            return false;
        if (hasX) {
            const QJsonValue x = cell.value(QStringLiteral("xHalfUnits"));
            const QJsonValue y = cell.value(QStringLiteral("yHalfUnits"));
            if (!isIntegral(x) || !isIntegral(y))
                return false;
            const double width = cell.value(QStringLiteral("widthHalfUnits")).toDouble();
            const double height = cell.value(QStringLiteral("heightHalfUnits")).toDouble();
            const bool fits = widget->property("uiInspectorCompoundCell").toBool()
                                ? width == 8 && height == 4
                                : height == 2 && (width == 2 || width == 4);
            if (!fits)
                return false;
            positions.insert(widget, QPoint(x.toInt(), y.toInt()));
        }
        if (cell.value(QStringLiteral("gapBefore")).toBool())
            gaps.insert(widget);
        if (cell.value(QStringLiteral("compactIcon")).toBool())
            compactSizes.insert(widget, QSize(1, 1));
        else if (cell.contains(QStringLiteral("expandedWidthHalfUnits")))
            compactSizes.insert(widget, QSize(4, 2));
        placed.append({widget, cell});
    }
    if (nextAnchor != anchorPositions.size())
        return false;
    if (!layout->arrange(widgets, compactSizes, gaps, positions, !anchorPositions.isEmpty()))
        return false;

    for (const auto& [widget, cell] : std::as_const(placed)) {
        FixedBlockPreview::styleCell(widget, cell);
        const bool hidden = cell.value(QStringLiteral("hidden")).toBool(false);
        widget->setProperty("uiInspectorReserveWhenHidden", hidden);
        if (widget->isHidden() != hidden)
            widget->setVisible(!hidden);
    }
    layout->invalidate();
    return true;
}

} // namespace Grid

namespace ViewportToolDocks {

namespace {
const char* const sideNames[] = {"left", "right", "bottom"};
}

int fixedToolCount(const QString& lab)
{
    if (lab == QLatin1String("sculpt"))
        return 7;
    if (lab == QLatin1String("retopo"))
        return 8;
    return 0;
}

QString defaultDockId(const QString& lab)
{
    if (lab == QLatin1String("sculpt"))
        return QStringLiteral("sculpt-viewport-3d-bottom");
    if (lab == QLatin1String("retopo"))
        return QStringLiteral("retopo-viewport-3d-bottom");
    return QString();
}

DockId parseDockId(const QString& lab, const QString& dockId)
{
    if (dockId.isEmpty())
        return {};
    const bool bakeView = isBakeViewportLab(lab);
    for (int view = 0; view < 2; ++view) {
        for (int side = 0; side < 3; ++side) {
            QString candidate;
            if (bakeView) {
                candidate = lab + (view == 0 ? QStringLiteral("-viewport-2d-") : QStringLiteral("-viewport-3d-"))
                          + QLatin1String(sideNames[side]);
            } else if (view == 1) {
                if (side == 2)
                    candidate = defaultDockId(lab);
                else if (fixedToolCount(lab) > 0)
                    candidate = lab + QStringLiteral("-viewport-3d-") + QLatin1String(sideNames[side]);
            }
            if (!candidate.isEmpty() && candidate == dockId)
                return {view, side, true};
        }
    }
    return {};
}

DockId sideOf(const QString& lab, const QString& dockId)
{
    const DockId id = parseDockId(lab, dockId);
    return id.found && id.view == 1 ? id : DockId{};
}

std::array<QRect, 3> layoutDocks(const QRect& view, const std::array<int, 3>& counts, int cellSize,
                                 const QList<QRect>& obstacles)
{
    std::array<QRect, 3> docks;
    if (cellSize != 40)
        return docks;
    QList<QRect> blocking = obstacles;
    docks[2] = bottomDockRect(view, counts[2], cellSize, blocking);
    if (!docks[2].isEmpty())
        blocking.append(docks[2]);
    for (int side = 0; side < 2; ++side) {
        const int n = counts[side];
        if (n < 1 || n > 8)
            continue;
        const QRect strip = sideDockRect(view, cellSize, n * cellSize, 0, side == 1, blocking);
        // A strip narrower than one dock would let the dock reach past the view's edge.
        if (strip.isEmpty() || strip.width() < cellSize)
            continue;
        const int height = n * cellSize;
        docks[side] = QRect(strip.x(), strip.y() + (strip.height() - height) / 2, cellSize, height);
    }
    return docks;
}

} // namespace ViewportToolDocks

} // namespace QtUi
