// The frame of the Scene section: heading, action bar, the height grip and the painting of the rows.

#include "retopo/inspector/native_workbench.h"
#include "retopo/inspector/scene_tree.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/inspector_sections.h"
#include "app/shared/interface_helpers.h"
#include "app/shared/translation.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"

#include <QApplication>
#include <QHash>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include <cmath>

namespace Retopo {

namespace {

const QString sceneOpenKey = QStringLiteral("retopo/qt/panel/scene");
const QString sceneHeightKey = QStringLiteral("retopo/qt/sceneTreeHeight");
constexpr int maximumSceneRows = 42;

struct SceneAction
{
    const char* id;
    const char* label;
    const char* icon;
    bool checkable;
};

const SceneAction sceneActions[] = {
    {"createMesh", "Create Retopo Mesh", "plus", false},
    {"deleteSelection", "Delete selection (including child meshes)", "trash", false},
    {"duplicateSelection", "Duplicate selection (including child meshes)", "copy", false},
    {"toggleIsolation", "Isolate selected", "scan-eye", true},
    {"createFolder", "Create folder", "folder-plus", false},
    {"toggleSceneLock", "Lock scene selection", "lock", true},
    {"showAll", "Show all objects and Lasso-hidden geometry", "eye", false},
    {"hideAll", "Hide all objects", "eye-off", false},
};

int visibleRows(const QTreeWidgetItem* item)
{
    int rows = 0;
    for (int i = 0; i < item->childCount(); ++i) {
        const QTreeWidgetItem* child = item->child(i);
        rows += 1 + (child->isExpanded() ? visibleRows(child) : 0);
    }
    return rows;
}

} // namespace

int sceneRowsHeight(double storedPixels)
{
    const int rows = std::clamp(int(std::lround(storedPixels / double(sceneRowHeight))), 1, maximumSceneRows);
    return rows * sceneRowHeight;
}

QIcon sceneIcon(const QString& name, const QColor& colour, bool active)
{
    // Rows share a handful of icons; painting one per row would dominate a large rebuild.
    static QHash<QString, QIcon> cache;
    const QString key = name + QLatin1Char('|') + colour.name(QColor::HexArgb) + (active ? QLatin1String("|1") : QLatin1String("|0"));
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return it.value();
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        if (name == QLatin1String("mesh")) {
            const QPointF corners[] = {{4, 5}, {20, 5}, {12, 20}};
            painter.drawPolygon(corners, 3);
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            for (const QPointF& corner : corners)
                painter.drawEllipse(corner, 1.7, 1.7);
        } else if (name == QLatin1String("orbit")) {
            painter.drawEllipse(QPointF(12, 12), 7, 7);
            if (active) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(colour);
                painter.drawEllipse(QPointF(12, 12), 4.5, 4.5);
            }
        } else {
            QPainterPath eye(QPointF(3, 12));
            eye.quadTo(QPointF(12, 1), QPointF(21, 12));
            eye.quadTo(QPointF(12, 23), QPointF(3, 12));
            painter.drawPath(eye);
            painter.drawEllipse(QPointF(12, 12), 2.8, 2.8);
            if (!active)
                painter.drawLine(QPointF(4, 20), QPointF(20, 4));
        }
    }
    QIcon icon(pixmap);
    if (name != QLatin1String("mesh") && name != QLatin1String("orbit"))
        icon.addPixmap(pixmap, QIcon::Selected);
    cache.insert(key, icon);
    return icon;
}

// --- The workbench's Scene section ------------------------------------------------------------------

void NativeWorkbench::buildScenePanel()
{
    auto* container = new QWidget;
    container->setProperty("inspectorTrailingSceneGrip", true);
    auto* containerLayout = new QVBoxLayout(container);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    containerLayout->setSpacing(0);
    inspectorLayout->addWidget(container);

    auto* panel = new QtUi::SectionPanel;
    panel->setObjectName(QStringLiteral("retopoScenePanel"));
    panel->setProperty("panel", true);
    panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setSizeConstraint(QLayout::SetFixedSize);
    panelLayout->setContentsMargins(14, 14, 14, 14);
    panelLayout->setSpacing(12);
    panelLayout->setAlignment(Qt::AlignTop);

    sceneHeading = new QPushButton(panel);
    sceneHeading->setObjectName(QStringLiteral("retopoSection_scene"));
    sceneHeading->setFixedHeight(20);
    sceneHeading->setProperty("heading", true);
    sceneHeading->setCheckable(true);
    sceneHeading->setFocusPolicy(Qt::NoFocus);
    sceneHeading->setChecked(QSettings().value(sceneOpenKey, true).toBool());
    panelLayout->addWidget(sceneHeading);
    panel->header = sceneHeading;
    connect(sceneHeading, &QPushButton::toggled, panel, qOverload<>(&QWidget::update));
    new QtUi::SectionHeaderHitArea(panel, sceneHeading);

    sceneBody = new QWidget(panel);
    sceneBody->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* bodyLayout = new QVBoxLayout(sceneBody);
    bodyLayout->setSizeConstraint(QLayout::SetFixedSize);
    bodyLayout->setContentsMargins(0, 10, 0, 0);
    bodyLayout->setSpacing(6);

    // The action bar.
    auto* bar = new SceneActionBar(sceneBody);
    sceneActionGrid = bar->grid;
    for (const SceneAction& action : sceneActions) {
        const QString id = QLatin1String(action.id);
        auto* button = new QPushButton(bar);
        button->setObjectName(QStringLiteral("retopoScene_") + id);
        button->setFocusPolicy(Qt::NoFocus);
        const QString label = translateText(QLatin1String(action.label));
        button->setAccessibleName(label);
        button->setToolTip(label);
        button->setIcon(QIcon(QtUi::tintedSvgPixmap(QLatin1String(action.icon), QColor(QStringLiteral("#c3ceca")), 48, 2.0)));
        button->setStyleSheet(QStringLiteral(
            "QPushButton{min-width:0;min-height:0;padding:0;} QPushButton:checked{background:#2a3e33;border-color:#56836b;}"));
        button->setCheckable(action.checkable);
        button->setEnabled(false);
        QtUi::Grid::markCell(button, 2);
        button->setIconSize(QSize(24, 24));
        sceneActionGrid->addCellWidget(button, 1);
        sceneActionButtons << button;
        button->setProperty("fixedBlockCellId", sceneCellId(id));
        connect(button, &QPushButton::clicked, this, [this, id] { runSceneAction(id); });
    }
    bodyLayout->addWidget(bar);

    // The tree.
    auto* tree = new SceneTree(sceneBody);
    sceneTree = tree;
    tree->setItemDelegateForColumn(0, new SceneNameDelegate(tree));
    tree->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree->setTextElideMode(Qt::ElideRight);
    tree->setFrameShape(QFrame::NoFrame);
    tree->setStyleSheet(QStringLiteral(
        "QTreeWidget{padding:0;show-decoration-selected:1;}QTreeWidget::item{height:28px;padding:0 3px;}"
        "QTreeWidget::item:selected{background:#2a3e33;color:#e1ece5;}QScrollBar:vertical{width:6px;}"
        "QScrollBar::handle:vertical{min-height:20px;border-radius:3px;}"));
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setObjectName(QStringLiteral("retopoSceneTree"));
    tree->setAcceptDrops(true);
    tree->viewport()->setAcceptDrops(true);
    tree->setHeaderHidden(true);
    tree->setColumnCount(3);
    tree->setUniformRowHeights(true);
    tree->setIndentation(20);
    tree->setFocusPolicy(Qt::StrongFocus);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    tree->header()->setSectionResizeMode(2, QHeaderView::Fixed);
    tree->header()->resizeSection(1, 30);
    tree->header()->resizeSection(2, 30);
    tree->setProperty("preferredSceneHeight", sceneRowsHeight(QSettings().value(sceneHeightKey, 252).toDouble()));
    tree->setFixedHeight(sceneRowHeight);
    bodyLayout->addWidget(tree);
    QtUi::Grid::wrapInspectorParameter(tree);

    tree->onCommand = [this](const QString& command, const QJsonObject& args) { runCommand(command, args); };
    tree->onSelect = [this](int index, const QJsonArray& ids) { selectSceneObjects(index, ids); };
    tree->canChangeSelection = [this] { return !(viewport && viewport->editor && viewport->editor->hasBlockingWork()); };
    tree->setToolTip(translateText(
        QStringLiteral("Click: select one object. Shift-click: add/remove. Ctrl-click: select a range.")));
    connect(tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { sceneItemExpanded(item, true); });
    connect(tree, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { sceneItemExpanded(item, false); });
    connect(tree, &QTreeWidget::itemClicked, this, &NativeWorkbench::sceneItemClicked);
    connect(tree, &QTreeWidget::itemChanged, this, &NativeWorkbench::sceneItemChanged);
    connect(tree->itemDelegateForColumn(0), &QAbstractItemDelegate::closeEditor, this, [this] { endObjectRename(); });
    connect(tree, &QWidget::customContextMenuRequested, this, &NativeWorkbench::showSceneContextMenu);

    // The eye column: a sweep down the eyes shows or hides every row it passes, each row sent once.
    QPointer<NativeWorkbench> self(this);
    new QtUi::SceneVisibilityDrag(
        tree,
        [self](const QModelIndex& index) -> std::optional<std::pair<QString, bool>> {
            if (!self || self->commandsBlocked || index.column() != 2 || !self->sceneTree
                || self->lastState.value(QStringLiteral("busy")).toBool())
                return std::nullopt;
            QTreeWidgetItem* item = self->sceneTree->itemFromIndex(index.siblingAtColumn(0));
            if (!item || SceneTree::isFolder(item) || SceneTree::itemId(item).isEmpty())
                return std::nullopt;
            return std::make_pair(SceneTree::itemId(item), item->data(2, Qt::UserRole).toBool());
        },
        [self](const QStringList& ids, bool visible) {
            if (self)
                self->setSceneVisibility(ids, visible);
        },
        [self](const QStringList& ids, bool visible) {
            if (self)
                self->setSceneVisibility(ids, visible);
        });

    panelLayout->addWidget(sceneBody);
    containerLayout->addWidget(panel);
    sceneGrip = new SceneHeightGrip(tree, container);
    sceneGrip->onResized = [this] { updateSceneHeight(); };
    containerLayout->addWidget(sceneGrip);
    QtUi::Grid::wrapInspectorParameter(sceneGrip);

    sectionRegistry.insert(QStringLiteral("scene"), Section{container, panel, sceneHeading});
    setSceneOpen(sceneHeading->isChecked());
    connect(sceneHeading, &QPushButton::toggled, this, &NativeWorkbench::setSceneOpen);
    QtUi::AppLanguage::bind(sceneHeading, [this] { setSceneOpen(sceneHeading->isChecked()); });
}

void NativeWorkbench::setSceneOpen(bool open)
{
    if (sceneGrip) {
        sceneGrip->setEnabled(open);
        sceneGrip->setToolTip(translateText(open ? QStringLiteral("Drag to resize Scene") : QStringLiteral("Expand Scene to resize")));
    }
    if (sceneBody)
        sceneBody->setVisible(open);
    QSettings().setValue(sceneOpenKey, open);
    const QVariant caption = sceneHeading->property("layoutCaption");
    sceneHeading->setText(
        QtUi::disclosureText(caption.isValid() ? caption.toString() : translateText(QStringLiteral("Scene")), open));
}

void NativeWorkbench::runSceneAction(const QString& id)
{
    const QString folder = sceneTree ? sceneTree->currentFolderId : QString();
    if (id == QLatin1String("createFolder"))
        runCommand(id, {{QStringLiteral("name"), translateText(QStringLiteral("New folder"))},
                        {QStringLiteral("parentId"), folder}});
    else if (id == QLatin1String("deleteSelection") && !folder.isEmpty())
        runCommand(QStringLiteral("deleteFolder"), {{QStringLiteral("id"), folder}});
    else
        runCommand(id, {});
}

void NativeWorkbench::updateSceneActions(const QJsonObject& state)
{
    const bool blocked = state.value(QStringLiteral("busy")).toBool() || state.value(QStringLiteral("preparing")).toBool();
    const QJsonObject actions = state.value(QStringLiteral("sceneActions")).toObject();
    const bool folderCurrent = sceneTree && !sceneTree->currentFolderId.isEmpty();
    for (QPushButton* button : std::as_const(sceneActionButtons)) {
        const QString id = button->objectName().mid(int(qstrlen("retopoScene_")));
        const QSignalBlocker blocker(button);
        const QString key = id == QLatin1String("deleteSelection") && folderCurrent ? QStringLiteral("deleteFolder") : id;
        button->setEnabled(!blocked && actions.value(key).toBool());
        if (id == QLatin1String("deleteSelection")) {
            const QString tip = translateText(folderCurrent ? QStringLiteral("Ungroup folder (keep objects)")
                                                            : QStringLiteral("Delete selection (including child meshes)"));
            button->setToolTip(tip);
        } else if (id == QLatin1String("toggleIsolation")) {
            button->setChecked(actions.value(QStringLiteral("isolated")).toBool());
        } else if (id == QLatin1String("toggleSceneLock")) {
            button->setChecked(actions.value(QStringLiteral("locked")).toBool());
        }
    }
}

void NativeWorkbench::updateSceneHeight()
{
    if (!sceneTree)
        return;
    int rows = 0;
    for (int i = 0; i < sceneTree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = sceneTree->topLevelItem(i);
        rows += 1 + (item->isExpanded() ? visibleRows(item) : 0);
    }
    const int preferred = sceneTree->property("preferredSceneHeight").toInt();
    sceneTree->setFixedHeight(std::min(preferred, sceneRowHeight * std::max(rows, 1)));
}

// --- Action bar and grip ----------------------------------------------------------------------------

SceneActionBar::SceneActionBar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("retopoSceneActionBar"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    grid = new QtUi::Grid::InspectorGridLayout(this);
}

SceneActionBar::~SceneActionBar() = default;

SceneHeightGrip::SceneHeightGrip(QTreeWidget* sceneTree, QWidget* parent)
    : QtUi::SceneResizeGrip(parent)
    , tree(sceneTree)
{
}

void SceneHeightGrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    dragging = true;
    pressY = int(std::lround(event->globalPosition().y()));
    startHeight = tree ? tree->height() : 0;
    QtUi::SceneResizeGrip::mousePressEvent(event);
    event->accept();
}

void SceneHeightGrip::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging || !tree) {
        event->ignore();
        return;
    }
    const int y = int(std::lround(event->globalPosition().y()));
    const int height = sceneRowsHeight(double(startHeight + y - pressY));
    tree->setProperty("preferredSceneHeight", height);
    QSettings().setValue(sceneHeightKey, height);
    if (onResized)
        onResized();
    event->accept();
}

void SceneHeightGrip::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && dragging) {
        dragging = false;
        QtUi::SceneResizeGrip::mouseReleaseEvent(event);
        event->accept();
        return;
    }
    event->ignore();
}

// --- Painting ---------------------------------------------------------------------------------------

void SceneNameDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (index.siblingAtColumn(2).data(Qt::UserRole).toBool()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem copy = option;
    initStyleOption(&copy, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &copy, widget);
    const QString elided = copy.fontMetrics.elidedText(copy.text, copy.textElideMode, textRect.width());
    copy.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &copy, painter, widget);
    painter->save();
    painter->setPen(QColor(QStringLiteral("#87978f")));
    painter->setFont(copy.font);
    painter->setClipRect(textRect);
    painter->drawText(textRect, int(copy.displayAlignment | Qt::AlignVCenter) | Qt::TextSingleLine, elided);
    painter->restore();
}

void SceneTree::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const
{
    painter->save();
    painter->setClipRect(rect);
    painter->setRenderHint(QPainter::Antialiasing);
    const int indent = indentation();
    const double x0 = rect.right() - indent / 2.0;
    const double cy = rect.center().y();
    const QAbstractItemModel* itemModel = index.model();
    const auto hasNextSibling = [itemModel](const QModelIndex& at) {
        return at.row() + 1 < itemModel->rowCount(at.parent());
    };
    painter->setPen(QPen(QColor(QStringLiteral("#52645c")), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
    double x = x0;
    bool first = true;
    for (QModelIndex at = index; at.parent().isValid(); at = at.parent()) {
        x -= indent;
        if (first) {
            painter->drawLine(QPointF(x, rect.top()), QPointF(x, hasNextSibling(at) ? rect.bottom() + 1 : cy));
            painter->drawLine(QPointF(x, cy), QPointF(x0 - 6, cy));
            first = false;
        } else if (hasNextSibling(at)) {
            painter->drawLine(QPointF(x, rect.top()), QPointF(x, rect.bottom() + 1));
        }
    }
    if (itemModel->hasChildren(index)) {
        const bool expanded = isExpanded(index);
        if (expanded)
            painter->drawLine(QPointF(x0, cy + 6), QPointF(x0, rect.bottom() + 1));
        painter->setPen(QPen(QColor(QStringLiteral("#a6bdb1")), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (expanded) {
            const QPointF arrow[] = {{x0 - 3, cy - 2}, {x0, cy + 1}, {x0 + 3, cy - 2}};
            painter->drawPolyline(arrow, 3);
        } else {
            const QPointF arrow[] = {{x0 - 2, cy - 3}, {x0 + 1, cy}, {x0 - 2, cy + 3}};
            painter->drawPolyline(arrow, 3);
        }
    } else if (index.parent().isValid()) {
        painter->drawLine(QPointF(x0 - 6, cy), QPointF(rect.right() - 2, cy));
    }
    painter->restore();
}

void SceneTree::paintEvent(QPaintEvent* event)
{
    QTreeWidget::paintEvent(event);
    if (!dropBox.isNull() || dropLineY >= 0) {
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(QStringLiteral("#e4a244")), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        if (dropBox.isNull())
            painter.drawLine(2, dropLineY, viewport()->width() - 3, dropLineY);
        else
            painter.drawRoundedRect(dropBox.adjusted(1, 1, -2, -1), 4, 4);
    }
    if (topLevelItemCount() == 0) {
        QPainter painter(viewport());
        painter.setPen(QColor(QStringLiteral("#94a09f")));
        painter.drawText(viewport()->rect(), Qt::AlignCenter, QStringLiteral("No objects in scene"));
    }
}

} // namespace Retopo
