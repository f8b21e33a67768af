// The receiving end of the UI constructor for the Retopo inspector: the blocks the workbench offers,
// its default composition, and applyComposition, which checks a composition completely against the
// live widgets before changing anything and applies it whole or not at all.

#include "retopo/inspector/native_workbench.h"

#include "app/shared/fixed_blocks.h"
#include "app/shared/inspector_grid.h"
#include "app/shared/inspector_grid_services.h"
#include "app/shared/interface_helpers.h"
#include "app/shared/operation_overlay.h"
#include "app/shared/status_line.h"
#include "app/shared/status_splitter.h"
#include "app/shared/workbench_splitter.h"
#include "app/shared/translation.h"
#include "retopo/inspector/inspector_panels_internal.h"
#include "retopo/inspector/scene_tree.h"
#include "retopo/editor/editor.h"
#include "retopo/editor/tools/create/create.h"
#include "retopo/view/viewport.h"

#include <QLayout>
#include <QTreeWidget>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

namespace Retopo {

namespace {

const QString lab = QStringLiteral("retopo");

struct ToolRecord
{
    int number;
    const char* label;
};

// The editor's tool table in shelf order, without the two curve tools, which have no inspector cell.
constexpr ToolRecord toolRecords[] = {
    {3, "Create"}, {1, "Select"},  {4, "Move"},  {8, "Relax"},         {10, "Fill Hole"}, {6, "Strokes"},
    {11, "Delete"}, {15, "Loop Cut"}, {5, "Contours"}, {7, "Knife"}, {9, "Select Lasso"}, {14, "Gizmo"},
};

struct SceneRecord
{
    const char* action;
    const char* label;
};

constexpr SceneRecord sceneRecords[] = {
    {"createMesh", "Create Retopo Mesh"},
    {"deleteSelection", "Delete selection (including child meshes)"},
    {"duplicateSelection", "Duplicate selection (including child meshes)"},
    {"toggleIsolation", "Isolate selected"},
    {"createFolder", "Create folder"},
    {"toggleSceneLock", "Lock scene selection"},
    {"showAll", "Show all objects and Lasso-hidden geometry"},
    {"hideAll", "Hide all objects"},
};

// The dock side (0 left, 1 right, 2 bottom) a block id names, or none.
std::optional<int> dockSide(const QString& id)
{
    const QtUi::ViewportToolDocks::DockId dock = QtUi::ViewportToolDocks::parseDockId(lab, id);
    if (!dock.found || dock.view != 1)
        return std::nullopt;
    return dock.side;
}

QSet<QString> sourceIds(const QJsonArray& sources)
{
    QSet<QString> ids;
    for (const QJsonValue& source : sources)
        ids.insert(source.toObject().value(QStringLiteral("id")).toString());
    return ids;
}

// Instances of copies: at most maximum, each an object with a non-empty string id and a source among
// the sources; placed ones only where explicit placement is allowed.
bool validInstances(const QJsonValue& value, const QSet<QString>& sources, int maximum, bool explicitAllowed)
{
    if (!value.isArray())
        return false;
    const QJsonArray instances = value.toArray();
    if (instances.size() > maximum)
        return false;
    for (const QJsonValue& element : instances) {
        if (!element.isObject())
            return false;
        const QJsonObject instance = element.toObject();
        const QJsonValue id = instance.value(QStringLiteral("id"));
        const QJsonValue source = instance.value(QStringLiteral("sourceId"));
        if (!id.isString() || id.toString().isEmpty() || !source.isString() || !sources.contains(source.toString()))
            return false;
        if (!explicitAllowed
            && (instance.contains(QStringLiteral("xHalfUnits")) || instance.contains(QStringLiteral("yHalfUnits"))))
            return false;
    }
    return true;
}

bool validCopyBlock(const QJsonObject& block, const QSet<QString>& sources, int maximum, bool explicitAllowed)
{
    return block.value(QStringLiteral("title")).isString() && block.value(QStringLiteral("visible")).isBool()
        && validInstances(block.value(QStringLiteral("instances")), sources, maximum, explicitAllowed);
}

// The cells, without their placement, are the default cells in the same order and sizes.
bool sameCells(const QJsonArray& cells, const QJsonArray& defaults)
{
    if (cells.size() != defaults.size())
        return false;
    for (int i = 0; i < cells.size(); ++i) {
        if (!cells.at(i).isObject())
            return false;
        const QJsonObject cell = cells.at(i).toObject();
        const QJsonObject base = defaults.at(i).toObject();
        for (const char* key : {"id", "widthHalfUnits", "heightHalfUnits"})
            if (cell.value(QLatin1String(key)) != base.value(QLatin1String(key)))
                return false;
    }
    return true;
}

QRect cellRect(const QJsonObject& cell)
{
    return QRect(cell.value(QStringLiteral("xHalfUnits")).toInt(0), cell.value(QStringLiteral("yHalfUnits")).toInt(0),
                 cell.value(QStringLiteral("widthHalfUnits")).toInt(2), cell.value(QStringLiteral("heightHalfUnits")).toInt(2));
}

// The first free place for a w × h cell in `columns` columns of 16 half-unit rows.
std::optional<QPoint> freePosition(const QList<QRect>& occupied, int w, int h, int columns)
{
    const bool single = w == 1 && h == 1;
    const bool shape = single || (w == 2 && h == 2) || (w == 4 && h == 2) || (w == 8 && h == 4);
    if (!shape)
        return std::nullopt;
    const int step = single ? 1 : 2;
    for (int y = 0; y + h <= 16; y += step)
        for (int x = 0; x + w <= 2 * columns; x += step) {
            const QRect candidate(x, y, w, h);
            if (std::none_of(occupied.cbegin(), occupied.cend(), [&](const QRect& r) { return r.intersects(candidate); }))
                return QPoint(x, y);
        }
    return std::nullopt;
}

// Where the tool copy goes among explicitly placed tool cells.
std::optional<QPoint> toolCopyAnchor(const QJsonArray& cells)
{
    if (!QtUi::hasExplicitPlacement(cells))
        return std::nullopt;
    QList<QRect> occupied;
    int right = 0;
    for (const QJsonValue& value : cells) {
        const QRect r = cellRect(value.toObject());
        occupied.append(r);
        right = std::max(right, r.x() + r.width());
    }
    if (auto found = freePosition(occupied, 2, 2, std::max(1, right / 2 + 1)))
        return found;
    return freePosition(occupied, 2, 2, 8);
}

// What a grid's layout was, to put back when a later layout of the same composition fails.
struct GridSnapshot
{
    struct Cell
    {
        QPointer<QWidget> widget;
        QtUi::Grid::InspectorGridLayout::Entry entry;
        bool hidden = false;
        QString styleSheet;
        QVariant idleStyle;
        QVariant reserve;
    };
    QPointer<QtUi::Grid::InspectorGridLayout> grid;
    QList<Cell> cells;
};

GridSnapshot takeSnapshot(QtUi::Grid::InspectorGridLayout* grid)
{
    GridSnapshot snapshot{grid, {}};
    if (!grid)
        return snapshot;
    for (const auto& entry : std::as_const(grid->entries)) {
        QWidget* widget = entry.item ? entry.item->widget() : nullptr;
        if (!widget)
            continue;
        snapshot.cells.append({widget, entry, widget->isHidden(), widget->styleSheet(),
                               widget->property("fixedInspectorIdleStyle"),
                               widget->property("uiInspectorReserveWhenHidden")});
    }
    return snapshot;
}

// Puts the saved order and placement back; `replaced` maps a widget of the snapshot to the one that
// stands in its place now (a rebuilt tool copy).
void restoreSnapshot(const GridSnapshot& snapshot, const QHash<QWidget*, QWidget*>& replaced = {})
{
    QtUi::Grid::InspectorGridLayout* grid = snapshot.grid;
    if (!grid)
        return;
    QList<QtUi::Grid::InspectorGridLayout::Entry> restored;
    QList<QtUi::Grid::InspectorGridLayout::Entry> rest = grid->entries;
    for (const GridSnapshot::Cell& cell : snapshot.cells) {
        QWidget* widget = replaced.value(cell.widget.data(), cell.widget.data());
        if (!widget)
            continue;
        const auto found = std::find_if(rest.begin(), rest.end(), [widget](const auto& entry) {
            return entry.item && entry.item->widget() == widget;
        });
        if (found == rest.end())
            continue;
        auto entry = cell.entry;
        entry.item = found->item;
        rest.erase(found);
        restored.append(entry);
        widget->setStyleSheet(cell.styleSheet);
        widget->setProperty("fixedInspectorIdleStyle", cell.idleStyle);
        widget->setProperty("uiInspectorReserveWhenHidden", cell.reserve);
        if (widget->isHidden() != cell.hidden)
            widget->setVisible(!cell.hidden);
    }
    grid->entries = restored + rest;
    grid->invalidate();
}

// Lays a grid out from its cells. Placed cells go through the shared fixed layout with the anchors'
// positions; unplaced cells flow in their order, anchored widgets (which have no cell) among them where
// they stand, since the fixed layout can place anchors only at given positions.
bool layOutCells(QtUi::Grid::InspectorGridLayout* grid, const QJsonArray& cells, const QList<QPoint>& anchors)
{
    if (!grid)
        return false;
    if (QtUi::hasExplicitPlacement(cells) || !anchors.isEmpty())
        return QtUi::Grid::applyFixedLayout(grid, cells, anchors);
    const QList<QWidget*> order = QtUi::Grid::collectFixedCells(grid, cells);
    if (order.isEmpty())
        return false;
    QSet<QWidget*> gaps;
    QList<std::pair<QWidget*, QJsonObject>> placed;
    int next = 0;
    for (QWidget* widget : order) {
        if (widget->property("fixedBlockCellAnchor").toBool())
            continue;
        const QJsonObject cell = cells.at(next++).toObject();
        if (cell.value(QStringLiteral("gapBefore")).toBool())
            gaps.insert(widget);
        placed.append({widget, cell});
    }
    if (!grid->arrange(order, {}, gaps, {}, false))
        return false;
    for (const auto& [widget, cell] : std::as_const(placed)) {
        QtUi::FixedBlockPreview::styleCell(widget, cell);
        const bool hidden = cell.value(QStringLiteral("hidden")).toBool(false);
        widget->setProperty("uiInspectorReserveWhenHidden", hidden);
        if (widget->isHidden() != hidden)
            widget->setVisible(!hidden);
    }
    grid->invalidate();
    return true;
}

// The tool shelf's buttons by object name and tool number, in the editor's table order.
constexpr std::pair<const char*, int> shelfButtons[] = {
    {"retopoCreateTool", 3},  {"retopoEditTool", 1},     {"retopoMoveTool", 4},      {"retopoRelaxTool", 8},
    {"retopoFillHoleTool", 10}, {"retopoStrokesTool", 6}, {"retopoDeleteTool", 11},  {"retopoInsertTool", 15},
    {"retopoContoursTool", 5}, {"retopoKnifeTool", 7},   {"retopoLassoTool", 9},     {"retopoGizmoTool", 14},
};

ConstructorPresentation::Cell cellOf(const QAbstractButton* button, const QString& id)
{
    ConstructorPresentation::Cell cell;
    cell.label = button->accessibleName().isEmpty() ? button->toolTip() : button->accessibleName();
    const QVariant canonical = button->property("fixedInspectorCanonicalIcon");
    cell.icon = canonical.canConvert<QIcon>() && !canonical.value<QIcon>().isNull() ? canonical.value<QIcon>() : button->icon();
    const QSize size = button->property("uiInspectorCanonicalIconSize").toSize();
    cell.iconSize = size.isValid() ? size : button->iconSize();
    cell.enabled = button->isEnabled();
    cell.checked = button->isChecked();
    cell.id = id;
    return cell;
}

QRect rectInView(const QWidget* widget, const QWidget* view)
{
    // The widget need not lie inside the view (the Show Bake button sits in the header above it), so the
    // rectangle goes through global coordinates.
    if (!widget || !view || !widget->isVisible())
        return {};
    return QRect(view->mapFromGlobal(widget->mapToGlobal(QPoint(0, 0))), widget->size()).intersected(view->rect());
}

} // namespace

QJsonObject blockRecord(const QString& id, const QString& label, int widthUnits)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("label"), label},
            {QStringLiteral("widthHalfUnits"), 2 * widthUnits},
            {QStringLiteral("heightHalfUnits"), 2}};
}

QJsonObject NativeWorkbench::defaultComposition()
{
    QJsonArray blocks;
    for (const auto& [id, title] : {std::pair{"scene", "Scene"}, std::pair{"functions", "Functions"},
                                    std::pair{"tools", "Tools"}, std::pair{"general", "General"}})
        blocks.append(QJsonObject{{QStringLiteral("id"), QLatin1String(id)},
                                  {QStringLiteral("title"), QLatin1String(title)},
                                  {QStringLiteral("visible"), true}});
    return {{QStringLiteral("blocks"), blocks}};
}

QJsonArray NativeWorkbench::toolBlocks()
{
    QJsonArray blocks;
    for (const ToolRecord& tool : toolRecords)
        blocks.append(blockRecord(QStringLiteral("retopo-tool-%1").arg(tool.number), QLatin1String(tool.label), 1));
    return blocks;
}

QJsonArray NativeWorkbench::mirrorBlocks()
{
    return {blockRecord(QStringLiteral("retopo-function-makeSymmetry"), QStringLiteral("Mirror"), 1)};
}

QJsonArray NativeWorkbench::sceneBlocks()
{
    QJsonArray blocks;
    for (const SceneRecord& record : sceneRecords)
        blocks.append(blockRecord(QStringLiteral("retopo-scene-") + QLatin1String(record.action),
                                  QLatin1String(record.label), 1));
    return blocks;
}

ConstructorPresentation NativeWorkbench::compositionCatalogue() const
{
    ConstructorPresentation presentation;
    if (splitter && splitter->widget(1))
        presentation.inspectorColumns = splitter->widget(1)->property("uiInspectorColumns").toInt();
    if (statusDock)
        presentation.statusHalfUnits = statusDock->property("statusHalfUnits").toInt();
    if (statusLine)
        presentation.statusText = statusLine->accessibleName();
    if (viewport && viewport->editor)
        for (const InspectorControl& control : inspectorControls()) {
            const QJsonObject state = viewport->editor->createTool().settingStatus(QLatin1String(control.key));
            if (state.contains(QStringLiteral("value")))
                presentation.controlValues.insert(QLatin1String(control.id), state.value(QStringLiteral("value")));
        }
    if (viewport) {
        presentation.viewSize = viewport->size();
        presentation.showBakeRect = rectInView(findChild<QPushButton*>(QStringLiteral("retopoShowBake")), viewport);
        presentation.toolOptionsRect = rectInView(viewport->findChild<QWidget*>(QStringLiteral("retopoToolOptions")), viewport);
        presentation.bakePreview = viewport->hasBakePreviewForActive();
    }
    for (const char* name : {"scene", "functions", "symmetry", "tools", "toolAdvanced", "general", "dev"})
        if (const auto* heading = findChild<QPushButton*>(QStringLiteral("retopoSection_") + QLatin1String(name)))
            presentation.sections.append({QLatin1String(name), heading->isChecked()});
    for (const QPointer<QPushButton>& button : sceneActionButtons)
        if (button)
            presentation.sceneCells.append(cellOf(button, button->property("fixedBlockCellId").toString()));
    for (const auto& [name, number] : shelfButtons)
        if (const auto* button = findChild<QPushButton*>(QLatin1String(name)))
            presentation.toolCells.append(cellOf(button, QStringLiteral("retopo-tool-%1").arg(number)));
    if (symmetryButton)
        presentation.functionCells.append(cellOf(symmetryButton, QStringLiteral("retopo-function-makeSymmetry")));
    for (const char* name : {"retopoViewSettings", "retopoFrame", "retopoViewportSettings"})
        if (const auto* button = findChild<QPushButton*>(QLatin1String(name)))
            presentation.headerCells.append(cellOf(button, QString()));
    if (const QTreeWidget* tree = sceneTree.data()) {
        // Children of a collapsed or untaken row are not shown.
        const std::function<void(const QTreeWidgetItem*, int)> walk = [&](const QTreeWidgetItem* item, int depth) {
            if (item->isHidden())
                return;
            presentation.sceneRows.append({item->text(0), item->icon(0), depth, item->isSelected()});
            if (!item->isExpanded())
                return;
            for (int i = 0; i < item->childCount(); ++i)
                walk(item->child(i), depth + 1);
        };
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            walk(tree->topLevelItem(i), 0);
    }
    return presentation;
}

bool NativeWorkbench::applyComposition(const QJsonObject& document)
{
    // Checks: nothing changes until every one has passed.
    if (document.size() != 1)
        return false;
    const QJsonArray blocks = document.value(QStringLiteral("blocks")).toArray();
    const int sections = int(sectionRegistry.size());
    if (blocks.size() < sections || blocks.size() > sections + 5)
        return false;

    QJsonArray toolCells = toolBlocks(), functionCells = mirrorBlocks(), sceneCells = sceneBlocks();
    QJsonObject toolCopyInstance;
    QList<QJsonObject> customBlocks;
    QList<QJsonObject> dockBlocks{QJsonObject(), QJsonObject(), QJsonObject()};
    QSet<QString> seenSections, seenCustom, seenInstances;
    const QSet<QString> toolSources = sourceIds(toolBlocks());
    const QSet<QString> customSources = sourceIds(QtUi::fixedInspectorBlocks(lab, toolBlocks(), true));
    QSet<QString> dockSources = toolSources;
    for (const InspectorAction& action : inspectorActions())
        dockSources.insert(QLatin1String(action.id));

    const auto instancesKnown = [&](const QJsonObject& block, bool custom) {
        for (const QJsonValue& value : block.value(QStringLiteral("instances")).toArray()) {
            const QJsonObject instance = value.toObject();
            const QString iid = instance.value(QStringLiteral("id")).toString();
            const QString src = instance.value(QStringLiteral("sourceId")).toString();
            if (seenInstances.contains(iid))
                return false;
            const bool copyable = findInspectorAction(src)
                               || (custom && (inspectorParameterDescriptor(src) || findToolSource(src)));
            if (!copyable)
                return false;
            seenInstances.insert(iid);
        }
        return true;
    };

    for (const QJsonValue& value : blocks) {
        const QJsonObject block = value.toObject();
        const QString id = block.value(QStringLiteral("id")).toString();
        if (const std::optional<int> side = dockSide(id)) {
            if (!dockBlocks[*side].isEmpty() || !validCopyBlock(block, dockSources, 8, false))
                return false;
            dockBlocks[*side] = block;
            if (!instancesKnown(block, false))
                return false;
            continue;
        }
        if (id.startsWith(QLatin1String("ui-block-"))) {
            if (customBlocks.size() >= 2 || seenCustom.contains(id) || !QtUi::isUiBlockId(id)
                || !validCopyBlock(block, customSources, int(customSources.size()), true))
                return false;
            seenCustom.insert(id);
            customBlocks.append(block);
            if (!instancesKnown(block, true))
                return false;
            continue;
        }
        if (!sectionRegistry.contains(id) || seenSections.contains(id))
            return false;
        if (!block.value(QStringLiteral("title")).isString() || !block.value(QStringLiteral("visible")).isBool())
            return false;
        const Section& entry = sectionRegistry[id];
        if (!entry.outer || inspectorLayout->indexOf(entry.outer) < 0)
            return false;
        const bool hasCells = block.contains(QStringLiteral("cells"));
        const bool hasInstances = block.contains(QStringLiteral("instances"));
        if (block.size() != 3 + int(hasCells) + int(hasInstances))
            return false;
        if (hasCells && !block.value(QStringLiteral("cells")).isArray())
            return false;
        if (hasInstances) {
            if (id != QLatin1String("tools") || !hasCells
                || !validInstances(block.value(QStringLiteral("instances")), toolSources, 1, false))
                return false;
            const QJsonArray instances = block.value(QStringLiteral("instances")).toArray();
            if (!instances.isEmpty()) {
                toolCopyInstance = instances.first().toObject();
                const QString iid = toolCopyInstance.value(QStringLiteral("id")).toString();
                if (seenInstances.contains(iid))
                    return false;
                seenInstances.insert(iid);
            }
        }
        if (hasCells) {
            const QJsonArray cells = block.value(QStringLiteral("cells")).toArray();
            if (id == QLatin1String("tools"))
                toolCells = cells;
            else if (id == QLatin1String("functions"))
                functionCells = cells;
            else if (id == QLatin1String("scene"))
                sceneCells = cells;
            else
                return false;
        }
        seenSections.insert(id);
    }
    if (seenSections.size() != sections)
        return false;

    // The live widgets must match the block lists.
    if (!sameCells(sceneCells, sceneBlocks()) || !sceneActionGrid || sceneActionGrid->count() != sceneBlocks().size()
        || sceneActionButtons.size() != sceneBlocks().size())
        return false;
    for (int i = 0; i < sceneActionButtons.size(); ++i) {
        QPushButton* button = sceneActionButtons.at(i);
        if (!button || sceneActionGrid->indexOf(button) < 0
            || button->property("fixedBlockCellId").toString()
                   != sceneBlocks().at(i).toObject().value(QStringLiteral("id")).toString())
            return false;
    }
    if (!sameCells(functionCells, mirrorBlocks()) || !functionsGrid || functionsGrid->count() != 8
        || functionsGrid->itemAt(0)->widget() != symmetryButton
        || symmetryButton->property("fixedBlockCellId").toString() != QLatin1String("retopo-function-makeSymmetry"))
        return false;
    QWidget* shelf = viewport && viewport->editor ? viewport->editor->toolShelf : nullptr;
    auto* toolGrid = shelf ? qobject_cast<QtUi::Grid::InspectorGridLayout*>(shelf->layout()) : nullptr;
    if (!toolGrid || !sameCells(toolCells, toolBlocks()) || QtUi::Grid::collectFixedCells(toolGrid, toolCells).isEmpty())
        return false;

    QPushButton* source = nullptr;
    if (!toolCopyInstance.isEmpty()) {
        source = findToolSource(toolCopyInstance.value(QStringLiteral("sourceId")).toString());
        if (!source)
            return false;
    }
    const std::optional<QPoint> anchor = toolCopyAnchor(toolCells);
    const bool explicitTools = QtUi::hasExplicitPlacement(toolCells);
    if (explicitTools && !anchor && (toolCopy || source))
        return false;
    // The seven function widgets besides Mirror take the free places, which must exist.
    QList<QPoint> functionAnchors;
    if (QtUi::hasExplicitPlacement(functionCells)) {
        QList<QRect> occupied{cellRect(functionCells.at(0).toObject())};
        for (int i = 0; i < 7; ++i) {
            const std::optional<QPoint> place = freePosition(occupied, 2, 2, 8);
            if (!place)
                return false;
            occupied.append(QRect(*place, QSize(2, 2)));
            functionAnchors.append(*place);
        }
    }

    // Layouts: whole or not at all. Each grid's placement is kept so that a failing layout puts back
    // every grid laid out before it, and a rebuilt tool copy is replaced by the one it stood in for.
    const QList<GridSnapshot> snapshots{takeSnapshot(toolGrid), takeSnapshot(sceneActionGrid), takeSnapshot(functionsGrid)};
    const auto restoreAll = [&snapshots](const QHash<QWidget*, QWidget*>& replaced = {}) {
        for (const GridSnapshot& snapshot : snapshots)
            restoreSnapshot(snapshot, replaced);
    };
    const QList<QPoint> toolAnchors = anchor && toolCopy ? QList<QPoint>{*anchor} : QList<QPoint>{};
    if (!layOutCells(toolGrid, toolCells, toolAnchors) || !layOutCells(sceneActionGrid, sceneCells, {})
        || !layOutCells(functionsGrid, functionCells, functionAnchors)) {
        restoreAll();
        return false;
    }
    QToolButton* previous = toolCopy;
    const QJsonObject previousInstance =
        previous ? QJsonObject{{QStringLiteral("id"), QJsonValue::fromVariant(previous->property("toolCopyId"))},
                               {QStringLiteral("sourceId"), previous->property("toolCopySourceId").toString()}}
                 : QJsonObject();
    QPushButton* previousSource = toolCopySource;
    applyToolCopy(toolCopyInstance, source);
    if (explicitTools && toolCopy && toolCopy != previous) {
        const QList<QPoint> anchors = anchor ? QList<QPoint>{*anchor} : QList<QPoint>{};
        if (!layOutCells(toolGrid, toolCells, anchors)) {
            // Back to the copy that was there (or none), then to the placements before this composition.
            applyToolCopy(previousInstance, previous ? previousSource : nullptr);
            QHash<QWidget*, QWidget*> replaced;
            if (previous)
                replaced.insert(previous, toolCopy.data());
            restoreAll(replaced);
            return false;
        }
    }

    applyCustomToolBlocks(customBlocks);
    applyDocks({dockBlocks[0], dockBlocks[1], dockBlocks[2]});

    QHash<QString, QString> defaultTitles;
    for (const QJsonValue& value : defaultComposition().value(QStringLiteral("blocks")).toArray())
        defaultTitles.insert(value.toObject().value(QStringLiteral("id")).toString(),
                             value.toObject().value(QStringLiteral("title")).toString());
    int position = 0;
    for (const QJsonValue& value : blocks) {
        const QJsonObject block = value.toObject();
        const QString id = block.value(QStringLiteral("id")).toString();
        if (dockSide(id))
            continue;
        QWidget* outer = nullptr;
        QWidget* panel = nullptr;
        QPushButton* heading = nullptr;
        if (customToolBlocks.contains(id)) {
            const CustomToolBlock& entry = customToolBlocks[id];
            outer = entry.outer;
            panel = entry.panel;
            heading = entry.heading;
        } else {
            const Section& entry = sectionRegistry[id];
            outer = entry.outer;
            panel = entry.panel;
            heading = entry.heading;
        }
        if (!outer)
            continue;
        const int at = inspectorLayout->indexOf(outer);
        if (at >= 0 && at != position) {
            QLayoutItem* item = inspectorLayout->takeAt(at);
            inspectorLayout->insertItem(position, item);
        }
        ++position;
        const QString title = block.value(QStringLiteral("title")).toString();
        const QString caption = title == defaultTitles.value(id) ? translateText(title) : title;
        if (heading) {
            heading->setProperty("layoutCaption", caption);
            heading->setText(QtUi::disclosureText(caption, heading->isChecked()));
        }
        const bool visible = block.value(QStringLiteral("visible")).toBool(false);
        QWidget* target = id == QLatin1String("scene") ? outer : panel;
        if (target && target->isHidden() == visible)
            target->setVisible(visible);
    }

    // The loop tools stay right below the Tools block.
    auto* loopHeading = findChild<QPushButton*>(QStringLiteral("retopoSection_loopTools"));
    QWidget* toolsOuter = sectionRegistry.value(QStringLiteral("tools")).outer;
    if (loopHeading && toolsOuter) {
        QWidget* item = loopHeading->parentWidget();
        while (item && inspectorLayout->indexOf(item) < 0)
            item = item->parentWidget();
        if (item && item != toolsOuter) {
            inspectorLayout->removeWidget(item);
            inspectorLayout->insertWidget(inspectorLayout->indexOf(toolsOuter) + 1, item, 0);
        }
    }
    syncAllToolCopies();
    return true;
}

} // namespace Retopo
