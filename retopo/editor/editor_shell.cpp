// The editor's tool shelf and tool options frame: the tool table, glyphs and cursors, the panels with
// their controls, tool activation and the tool texts.

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/contours/contours.h"
#include "retopo/editor/tools/fill_hole/fill_hole.h"
#include "retopo/editor/tools/grid_fill/grid_fill.h"
#include "retopo/editor/tools/knife/knife.h"
#include "retopo/editor/tools/loop_cut/loop_cut.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/interface_helpers.h"
#include "app/shared/navigation.h"
#include "app/shared/shortcut_state.h"
#include "app/shared/number_edits.h"
#include "app/shared/small_widgets.h"
#include "app/shared/translation.h"
#include "retopo/editor/tool_info_popup.h"
#include "retopo/editor/tool_panel_parts.h"
#include "retopo/editor/tools/brush/brush.h"
#include "retopo/editor/tools/create/create.h"
#include "retopo/editor/tools/gizmo/gizmo.h"
#include "retopo/editor/tools/select/select.h"
#include "retopo/editor/tools/transform/transform.h"
#include "retopo/view/viewport.h"
#include "ui/shortcut_rules.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSettings>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace Retopo {

namespace {

struct ToolRow {
    int id;
    const char* objectName;
    const char* label;
    const char* description;
};

// The tools in shelf order; Curves and Curve2 have no button.
const ToolRow toolTable[] = {
    {3, "retopoCreateTool", "Create (Q)", "Build from selection"},
    {1, "retopoEditTool", "Select (W)", "Select objects and edit Low components"},
    {4, "retopoMoveTool", "Move (E)", "Hold for temporary brush; click to keep active"},
    {8, "retopoRelaxTool", "Relax (B)", "Smooth surface vertices"},
    {10, "retopoFillHoleTool", "Fill Hole (Shift)", "Hold Shift in construction tools; click a highlighted hole"},
    {6, "retopoStrokesTool", "Strokes (T)", "Draw quad strips on the surface"},
    {11, "retopoDeleteTool", "Delete (D)", "Hold for temporary deletion; click to keep active"},
    {15, "retopoInsertTool", "Loop Cut (Shift+I)", "Insert edge loops; Ctrl+R opens modal Loop Cut"},
    {5, "retopoContoursTool", "Contours (C)", "Cross-section loops"},
    {7, "retopoKnifeTool", "Knife (K)", "Cut topology"},
    {9, "retopoLassoTool", "Select Lasso (L)", "Ctrl+Shift to isolate, +Alt to hide"},
    {14, "retopoGizmoTool", "Gizmo (V)", "Transform selection; Ctrl edits pivot; Alt camera"},
    {12, "retopoCurvesTool", "Curves (T)", "Draw editable surface patches"},
    {13, "retopoCurve2Tool", "Curve2", "Persistent curves; Shift-click regions to fill"},
};

const ToolRow* toolRow(int id)
{
    for (const ToolRow& row : toolTable)
        if (row.id == id)
            return &row;
    return nullptr;
}

int clampTool(int tool)
{
    tool = std::clamp(tool, 0, 15);
    return tool == 2 || tool == 12 || tool == 13 ? 3 : tool;
}

} // namespace

namespace PanelParts {

QString translated(const char* text)
{
    return translateText(QString::fromUtf8(text));
}

// Lenient readers of the tool state.
int readInt(const QJsonObject& state, const char* key, int fallback)
{
    const QJsonValue value = state.value(QLatin1String(key));
    return value.isDouble() ? value.toInt(fallback) : fallback;
}

bool readBool(const QJsonObject& state, const char* key, bool fallback)
{
    const QJsonValue value = state.value(QLatin1String(key));
    return value.isBool() ? value.toBool() : fallback;
}

void setCheckedQuietly(QCheckBox* check, bool on)
{
    if (!check)
        return;
    const QSignalBlocker blocker(check);
    check->setChecked(on);
}

void setIndexQuietly(QComboBox* combo, int index)
{
    if (!combo)
        return;
    const QSignalBlocker blocker(combo);
    combo->setCurrentIndex(std::clamp(index, 0, std::max(0, combo->count() - 1)));
}

void setValueQuietly(QtUi::IntegerEdit* edit, int value)
{
    if (!edit)
        return;
    const QSignalBlocker blocker(edit);
    edit->setValue(value);
}

QtUi::IntegerEdit* integerEdit(QWidget* parent, QObject* companion, int minimum, int maximum, int value,
                               const QString& suffix)
{
    auto* edit = new QtUi::IntegerEdit(parent, companion);
    edit->setRange(minimum, maximum);
    edit->setValue(value);
    if (!suffix.isEmpty())
        edit->setSuffix(suffix);
    QtUi::Grid::markField(edit, 2);
    return edit;
}

QCheckBox* check(QWidget* panel, const char* text, bool checked, const char* objectName)
{
    auto* box = new QCheckBox(translated(text), panel);
    box->setChecked(checked);
    if (objectName)
        box->setObjectName(QLatin1String(objectName));
    panel->layout()->addWidget(box);
    return box;
}

QWidget* panel(QWidget* body)
{
    auto* widget = new QWidget(body);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    body->layout()->addWidget(widget);
    return widget;
}

QtUi::IntegerEdit* labelledRow(QWidget* panel, const char* label, QObject* companion, int minimum, int maximum,
                               int value, const QString& suffix)
{
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(translated(label), panel));
    QtUi::IntegerEdit* edit = integerEdit(panel, companion, minimum, maximum, value, suffix);
    row->addWidget(edit, 1);
    static_cast<QVBoxLayout*>(panel->layout())->addLayout(row);
    return edit;
}

} // namespace PanelParts

using namespace PanelParts;

QString toolShelfStyleSheet()
{
    return QStringLiteral(
               "QFrame#%1{background:#1e2223;border:1px solid #383e3e;border-radius:7px;}QFrame#%1 QPushButton{"
               "padding:0;margin:0;min-width:36px;max-width:36px;min-height:36px;max-height:36px;border:0;"
               "border-radius:5px;background:transparent;color:#c3ceca;}QFrame#%1 QPushButton:hover{background:"
               "#343a3b;}QFrame#%1 QPushButton:checked{background:#ad601e;color:#fff0dd;}QFrame#%1 QPushButton:"
               "disabled{background:transparent;color:#667271;}")
        .arg(QStringLiteral("retopoToolShelf"));
}

QString Editor::toolOptionsStyleSheet()
{
    // The shared tool-options template (other labs use it with their own prefix), then the check box look
    // of the settings and the panel's own spacing.
    const QString shared = QStringLiteral(
        "QFrame#%1ToolOptions{background:#1e2223;border:1px solid #383e3e;border-radius:9px;}QLabel,QCheckBox{"
        "color:#c3ceca;font:12px 'Segoe UI';background:transparent;border:0;}QPushButton{padding:6px 8px;margin:0;"
        "min-height:20px;background:#292e2f;border:1px solid #383e3e;border-radius:5px;color:#c3ceca;font:12px "
        "'Segoe UI';}QPushButton:hover{background:#343a3b;}QPushButton#%1OptionsClose,QToolButton#%1OptionsToggle{"
        "padding:0;margin:0;min-width:0;min-height:0;background:transparent;border:0;border-radius:4px;color:"
        "#94a09f;}QPushButton#%1OptionsClose:hover,QToolButton#%1OptionsToggle:hover{background:#343a3b;color:"
        "#e8eeed;}QScrollArea#%1OptionsScroll{border:0;background:transparent;}QWidget#%1OptionsBody,QWidget#"
        "%1OptionsScrollViewport{background:#1e2223;border:0;}QScrollBar:vertical{background:transparent;width:6px;"
        "margin:0;}QScrollBar::handle:vertical{background:#454e4d;border-radius:3px;min-height:20px;}QScrollBar::"
        "add-line:vertical,QScrollBar::sub-line:vertical{height:0;}QScrollBar::add-page:vertical,QScrollBar::"
        "sub-page:vertical{background:transparent;}");
    return shared.arg(QStringLiteral("retopo")) + settingsCheckBoxStyle()
        + QStringLiteral("QFrame#retopoToolOptions QCheckBox{min-height:20px;spacing:6px;} QFrame#retopoToolOptions "
                         "QPushButton{padding:3px 6px;min-height:18px;}");
}

QColor toolAccent(int id)
{
    switch (id) {
    case 1: return QColor(QStringLiteral("#ffc233"));
    case 3: return QColor(QStringLiteral("#80e6a5"));
    case 4: return QColor(QStringLiteral("#79bfff"));
    case 5: return QColor(QStringLiteral("#4ee3e0"));
    case 6: return QColor(QStringLiteral("#ff9bd7"));
    case 7: return QColor(QStringLiteral("#ff8b70"));
    case 8: return QColor(QStringLiteral("#b7a0ff"));
    case 10: return QColor(QStringLiteral("#50a5ff"));
    case 11: return QColor(QStringLiteral("#ef7777"));
    case 14: return QColor(QStringLiteral("#f3aa55"));
    case 15: return QColor(QStringLiteral("#58d6b5"));
    default: return QColor(QStringLiteral("#edf080"));
    }
}

QString toolLabel(int id)
{
    const ToolRow* row = toolRow(id);
    return translated(row ? row->label : "Create (Q)");
}

QString toolButtonName(int id)
{
    const ToolRow* row = toolRow(id);
    return row ? QLatin1String(row->objectName) : QString();
}

void paintToolGlyph(int id, QPainter& painter)
{
    painter.save();
    painter.setBrush(Qt::NoBrush);
    const auto dot = [&painter](double x, double y, double r) {
        painter.save();
        painter.setBrush(painter.pen().color());
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(x, y), r, r);
        painter.restore();
    };
    switch (id) {
    case 1:
        painter.drawPolygon(QPolygonF({{4, 3}, {7, 18}, {11, 12}, {18, 9}}));
        painter.drawLine(QLineF(17, 14, 17, 22));
        painter.drawLine(QLineF(13, 18, 21, 18));
        break;
    case 3:
        painter.drawPolygon(QPolygonF({{4, 5}, {20, 5}, {12, 20}}));
        for (const QPointF& p : {QPointF(4, 5), QPointF(20, 5), QPointF(12, 20)})
            dot(p.x(), p.y(), 1.7);
        break;
    case 4: {
        QPainterPath path;
        path.moveTo(8, 13);
        path.lineTo(8, 4);
        path.cubicTo(8, 1, 12, 1, 12, 4);
        path.lineTo(12, 10);
        path.lineTo(14, 10);
        path.quadTo(16, 10, 16, 12);
        path.lineTo(18, 12);
        path.quadTo(20, 12, 20, 15);
        path.lineTo(19, 20);
        path.quadTo(18, 22, 15, 22);
        path.lineTo(11, 22);
        path.quadTo(9, 22, 7, 19);
        path.lineTo(4, 15);
        path.cubicTo(2, 12, 5, 10, 8, 13);
        painter.drawPath(path);
        break;
    }
    case 5:
        for (double y : {5.0, 12.0, 19.0})
            painter.drawEllipse(QPointF(12, y), 9, 3);
        painter.drawLine(QLineF(3, 5, 3, 19));
        painter.drawLine(QLineF(21, 5, 21, 19));
        break;
    case 6: {
        QPainterPath wave;
        wave.moveTo(3, 7);
        wave.cubicTo(9, 0, 14, 14, 21, 6);
        painter.drawPath(wave);
        painter.drawPath(wave.translated(0, 10));
        for (double x : {4.0, 12.0, 20.0})
            painter.drawLine(QLineF(x, 7, x, 17));
        break;
    }
    case 7:
        painter.drawEllipse(QPointF(6, 6), 3, 3);
        painter.drawEllipse(QPointF(6, 18), 3, 3);
        painter.drawLine(QLineF(8, 8, 21, 21));
        painter.drawLine(QLineF(8, 16, 21, 3));
        painter.drawLine(QLineF(12, 12, 15, 9));
        break;
    case 8: {
        QPainterPath path;
        path.moveTo(3, 11);
        path.cubicTo(7, 11, 7, 5, 12, 5);
        path.cubicTo(17, 5, 17, 11, 21, 11);
        painter.drawPath(path);
        painter.drawLine(QLineF(4, 19, 20, 19));
        for (double x : {4.0, 12.0, 20.0})
            dot(x, 19, 1.6);
        break;
    }
    case 9: Editor::paintLassoToolGlyph(painter); break;
    case 10:
        painter.drawRoundedRect(QRectF(3, 3, 18, 18), 3, 3);
        painter.drawLine(QLineF(7, 12, 17, 12));
        painter.drawLine(QLineF(12, 7, 12, 17));
        break;
    case 11:
        painter.drawLine(QLineF(4, 6, 20, 6));
        painter.drawLine(QLineF(9, 3, 15, 3));
        painter.drawRoundedRect(QRectF(6, 7, 12, 14), 2, 2);
        painter.drawLine(QLineF(10, 10, 10, 18));
        painter.drawLine(QLineF(14, 10, 14, 18));
        break;
    case 12:
    case 13: {
        QPainterPath path;
        path.moveTo(4, 20);
        path.cubicTo(3, 2, 21, 22, 20, 4);
        painter.drawPath(path);
        for (const QPointF& p : {QPointF(4, 20), QPointF(12, 12), QPointF(20, 4)})
            painter.drawEllipse(p, 2, 2);
        break;
    }
    case 15:
        painter.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        painter.drawLine(QLineF(3, 12, 21, 12));
        dot(3, 12, 1.5);
        dot(21, 12, 1.5);
        break;
    default:
        painter.drawLine(QLineF(5, 5, 19, 19));
        painter.drawLine(QLineF(5, 19, 19, 5));
        for (const QPointF& p : {QPointF(5, 5), QPointF(19, 19), QPointF(5, 19), QPointF(19, 5)})
            dot(p.x(), p.y(), 2);
        break;
    }
    painter.restore();
}

namespace {

QPixmap glyphPixmap(int id, const QColor& color)
{
    if (id == 14) {
        const QPixmap svg = QtUi::tintedSvgPixmap(QStringLiteral("rotate-3d"), color, 48, 1.6);
        if (!svg.isNull()) {
            QPixmap scaled = svg;
            scaled.setDevicePixelRatio(2);
            return scaled;
        }
    }
    QPixmap pixmap(48, 48);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    paintToolGlyph(id, painter);
    return pixmap;
}

QIcon toolIcon(int id, bool baseLook)
{
    QIcon icon;
    const QColor accent = toolAccent(id);
    for (QIcon::Mode mode : {QIcon::Normal, QIcon::Active, QIcon::Selected, QIcon::Disabled})
        for (QIcon::State state : {QIcon::Off, QIcon::On}) {
            const bool on = baseLook || state == QIcon::On;
            const QColor color = mode == QIcon::Disabled ? QColor(QStringLiteral("#667271"))
                : on                                     ? accent
                                                         : QColor(QStringLiteral("#d4d4d4"));
            icon.addPixmap(glyphPixmap(id, color), mode, state);
        }
    return icon;
}

QCursor toolCursor(int id)
{
    const QColor accent = toolAccent(id);
    QPixmap pixmap(80, 80);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const QLineF segments[] = {{3, 12, 10, 12}, {14, 12, 21, 12}, {12, 3, 12, 10}, {12, 14, 12, 21}};
    for (const auto& [color, width] : {std::make_pair(QColor(Qt::black), 3.0), std::make_pair(accent, 1.5)}) {
        painter.setPen(QPen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin));
        for (const QLineF& line : segments)
            painter.drawLine(line);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(23, 23);
    painter.scale(0.625, 0.625);
    for (const auto& [color, width] : {std::make_pair(QColor(Qt::black), 4.5), std::make_pair(accent, 2.0)}) {
        painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        paintToolGlyph(id == 14 ? -1 : id, painter);
    }
    painter.end();
    return QCursor(pixmap, 12, 12);
}

} // namespace

void Editor::buildToolShelf()
{
    Viewport* view = viewport();
    auto* shelf = new QtUi::RoundedOverlayFrame(view);
    shelf->setObjectName(QStringLiteral("retopoToolShelf"));
    shelf->move(8, 8);
    shelf->setFixedWidth(48);
    shelf->setStyleSheet(toolShelfStyleSheet());
    shelf->setCursor(Qt::ArrowCursor);
    auto* layout = new QVBoxLayout(shelf);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(4);
    layout->setAlignment(Qt::AlignTop);
    toolShelf = shelf;
    for (const ToolRow& row : toolTable) {
        if (row.id == CurvesTool || row.id == Curve2Tool)
            continue;
        auto* button = new QPushButton(shelf);
        button->setObjectName(QLatin1String(row.objectName));
        button->setProperty("retopoToolId", row.id);
        // The inspector composition and its tool copies find the button by its cell id.
        button->setProperty("fixedBlockCellId", QStringLiteral("retopo-tool-%1").arg(row.id));
        button->setCheckable(true);
        button->setAutoExclusive(true);
        button->setFixedSize(36, 36);
        button->setFocusPolicy(Qt::NoFocus);
        QtUi::AppLanguage::bind(button, [button, row] {
            const QString label = translated(row.label);
            button->setAccessibleName(label);
            button->setToolTip(label + QStringLiteral(" — ") + translated(row.description));
        });
        const QIcon normal = toolIcon(row.id, false);
        button->setIcon(normal);
        button->setIconSize(QSize(22, 22));
        const QColor accent = toolAccent(row.id);
        button->setProperty("toolId", row.id);
        button->setProperty("toolAccent", accent.name());
        button->setProperty("fixedBlockCellId", QStringLiteral("retopo-tool-%1").arg(row.id));
        button->setProperty("normalIcon", normal);
        button->setProperty("baseIcon", toolIcon(row.id, true));
        auto* effect = new QGraphicsOpacityEffect(button);
        effect->setOpacity(1.0);
        button->setGraphicsEffect(effect);
        button->setStyleSheet(QStringLiteral("QPushButton#%1:checked, QPushButton#%1[baseActive=\"true\"] { "
                                             "background-color: %2; border: 1px solid %3; } "
                                             "QPushButton#%1:disabled { background: transparent; border: 0; }")
                                  .arg(QLatin1String(row.objectName), accent.darker(350).name(),
                                       accent.darker(160).name()));
        toolCursors[std::size_t(row.id)] = toolCursor(row.id);
        layout->addWidget(button);
        const int id = row.id;
        connect(button, &QPushButton::clicked, this, [this, id] { setTool(id, true, true); });
    }
}

void Editor::buildToolOptions()
{
    Viewport* view = viewport();
    auto* frame = new QFrame(view);
    frame->setObjectName(QStringLiteral("retopoToolOptions"));
    frame->move(8, 8);
    frame->setFixedWidth(340);
    frame->setCursor(Qt::ArrowCursor);
    frame->setStyleSheet(Editor::toolOptionsStyleSheet());
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(8, 6, 8, 8);
    frameLayout->setSpacing(4);
    toolOptions = frame;

    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(4);
    optionsToggle = new QToolButton(frame);
    optionsToggle->setObjectName(QStringLiteral("retopoOptionsToggle"));
    optionsToggle->setArrowType(Qt::DownArrow);
    QtUi::Grid::markCell(optionsToggle, 2);
    optionsToggle->setToolTip(translated("Collapse tool options"));
    header->addWidget(optionsToggle);
    optionsTitle = new QLabel(translated("Tool Options"), frame);
    optionsTitle->setCursor(Qt::SizeAllCursor);
    optionsTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(optionsTitle, 1);
    initToolInfo(header);
    frameLayout->addLayout(header);
    connect(optionsToggle, &QToolButton::clicked, this, [this] {
        panelCollapsed = !panelCollapsed;
        updateToolOptionsPanel();
        markOverlayChanged();
    });

    optionsScroll = new QScrollArea(frame);
    optionsScroll->setObjectName(QStringLiteral("retopoOptionsScroll"));
    optionsScroll->setFrameShape(QFrame::NoFrame);
    optionsScroll->setWidgetResizable(true);
    optionsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    optionsScroll->viewport()->setObjectName(QStringLiteral("retopoOptionsScrollViewport"));
    optionsBody = new QWidget();
    optionsBody->setObjectName(QStringLiteral("retopoOptionsBody"));
    auto* bodyLayout = new QVBoxLayout(optionsBody);
    bodyLayout->setContentsMargins(0, 0, 4, 0);
    bodyLayout->setSpacing(4);
    bodyLayout->setAlignment(Qt::AlignTop);
    optionsScroll->setWidget(optionsBody);
    frameLayout->addWidget(optionsScroll);

    toolSummary = new QLabel(optionsBody);
    toolSummary->setObjectName(QStringLiteral("retopoToolSummary"));
    toolSummary->setWordWrap(true);
    toolSummary->setStyleSheet(QStringLiteral("color:#97afa3;font:11px 'Segoe UI';"));
    toolSummary->hide();

    // Select.
    selectPanel = panel(optionsBody);
    selectPanel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    selectionShapeCombo = new QComboBox(selectPanel);
    selectionShapeCombo->setObjectName(QStringLiteral("retopoEditSelectionShape"));
    selectionShapeCombo->addItems({translated("Lasso"), translated("Box"), translated("Circle")});
    selectionShapeCombo->setCurrentIndex(2);
    selectionShapeCombo->hide();
    selectPanel->layout()->addWidget(selectionShapeCombo);
    selectTool().initCircleSelection(static_cast<QVBoxLayout*>(selectPanel->layout()));
    autoPickCheck = check(selectPanel, "Auto Pick", false, "retopoEditAutoPick");
    autoPickCheck->hide();
    vertexModeCheck = check(selectPanel, "Vertices (1)", true);
    edgeModeCheck = check(selectPanel, "Edges (2)", false);
    faceModeCheck = check(selectPanel, "Faces (3)", false);
    selectLoopCheck = check(selectPanel, "Loop (4)", false, "retopoSelectLoop");
    selectLoopCheck->setToolTip(translated("Click edge — select loop · Shift adds · RMB / Ctrl subtracts"));
    auto* components = new QButtonGroup(selectPanel);
    components->setExclusive(true);
    int componentId = 0;
    for (QCheckBox* box : {vertexModeCheck, edgeModeCheck, faceModeCheck, selectLoopCheck}) {
        box->hide();
        components->addButton(box, componentId++);
    }
    auto* componentRow = new QHBoxLayout();
    selectTool().initSelectionComponentButtons(componentRow);
    static_cast<QVBoxLayout*>(selectPanel->layout())->addLayout(componentRow);
    for (QCheckBox* box : {vertexModeCheck, edgeModeCheck, faceModeCheck}) {
        connect(box, &QCheckBox::clicked, this, [this] { autoPickCheck->setChecked(false); });
        connect(box, &QCheckBox::toggled, this, [this] {
            endSubtractDrag(false);
            resetComponentMode();
        });
    }
    connect(selectLoopCheck, &QCheckBox::toggled, this, [this](bool on) {
        for (QToolButton* button : selectPanel->findChildren<QToolButton*>())
            if (button->objectName().startsWith(QLatin1String("retopoSelect")))
                button->setEnabled(!on);
        if (QWidget* circleRadiusRow = selectTool().circleRadiusRow)
            circleRadiusRow->setVisible(!on && selectionShapeCombo->currentIndex() == 2);
        endSubtractDrag(false);
        autoPickCheck->setChecked(false);
        resetComponentMode();
    });
    connect(selectionShapeCombo, &QComboBox::currentIndexChanged, this, [this] { markOverlayChanged(); });
    connect(autoPickCheck, &QCheckBox::toggled, this, [this] { forceRedraw(); });

    // The draw tool's panel and the Create method.
    createTool().buildPanels(optionsBody);

    // Loop Cut.
    loopCutPanel = panel(optionsBody);
    Tools::LoopCut& loopCut = loopCutTool();
    loopCut.snapCheck = check(loopCutPanel, "Snap to reference", true);
    loopCut.countEdit = integerEdit(loopCutPanel, view, 1, 16, 1);
    loopCut.countEdit->setPrefix(translated("Cuts: "));
    loopCut.countEdit->setStyleSheet(QtUi::spinBoxStyleSheet());
    loopCutPanel->layout()->addWidget(loopCut.countEdit);
    connect(loopCut.snapCheck, &QCheckBox::toggled, this, [this](bool on) {
        loopCutTool().setSnap(on);
        if (loopCutModalActive || currentTool == LoopCutTool)
            loopCutTool().updatePreview(hoverPosition);
    });
    connect(loopCut.countEdit, &QSpinBox::valueChanged, this, [this](int value) {
        if (!(loopCutModalActive || currentTool == LoopCutTool) || loopCutTool().sliding)
            return;
        loopCutTool().cutCount = value;
        loopCutTool().updatePreview(hoverPosition);
    });
    loopCutPanel->hide();

    // Move and Relax.
    brushPanel = panel(optionsBody);
    brushRadiusEdit = labelledRow(brushPanel, "Radius", view, 5, 500, 100, QStringLiteral(" px"));
    brushRadiusEdit->setObjectName(QStringLiteral("retopoBrushRadius"));
    brushRadiusEdit->setStyleSheet(QtUi::spinBoxStyleSheet());
    brushRadiusEdit->setToolTip(translated("Ctrl+wheel: radius · Ctrl+Shift+wheel: fine step · [ / ]: radius"));
    brushStrengthEdit = labelledRow(brushPanel, "Strength", view, 0, 100, 100, QStringLiteral(" %"));
    brushStrengthEdit->setObjectName(QStringLiteral("retopoBrushStrength"));
    brushStrengthEdit->setStyleSheet(QtUi::spinBoxStyleSheet());
    brushStrengthEdit->setToolTip(translated("Ctrl+left mouse drag: strength · left decreases · right increases"));
    brushFalloffEdit = integerEdit(brushPanel, view, 0, 100, 35, QStringLiteral(" %"));
    brushFalloffEdit->setObjectName(QStringLiteral("retopoBrushFalloff"));
    brushFalloffEdit->hide();
    auto* hardnessRow = new QWidget(brushPanel);
    hardnessRow->setObjectName(QStringLiteral("retopoHardnessRow"));
    auto* hardnessLayout = new QHBoxLayout(hardnessRow);
    hardnessLayout->setContentsMargins(0, 0, 0, 0);
    auto* hardnessLabel = new QLabel(translated("Hardness"), hardnessRow);
    hardnessLabel->setObjectName(QStringLiteral("retopoHardnessLabel"));
    hardnessLayout->addWidget(hardnessLabel);
    brushHardnessEdit = integerEdit(hardnessRow, view, 0, 100, 65, QStringLiteral(" %"));
    brushHardnessEdit->setObjectName(QStringLiteral("retopoBrushHardness"));
    hardnessLayout->addWidget(brushHardnessEdit, 1);
    brushPanel->layout()->addWidget(hardnessRow);
    brushHardnessEdit->setStyleSheet(QtUi::spinBoxStyleSheet());
    QtUi::AppLanguage::bind(hardnessLabel, [hardnessLabel] { hardnessLabel->setText(translated("Hardness")); });
    QtUi::AppLanguage::bind(brushHardnessEdit, [this] {
        brushHardnessEdit->setAccessibleName(translated("Hardness"));
        brushHardnessEdit->setToolTip(
            translated("Hardness: 0% soft, 100% hard. Ctrl+RMB drag: left softer, right harder."));
        updateToolAccent();
    });
    // Falloff and hardness always add up to 100: the hardness writes the falloff, whose own reaction
    // writes the hardness back quietly.
    connect(brushHardnessEdit, &QSpinBox::valueChanged, this,
            [this](int value) { brushFalloffEdit->setValue(100 - value); });
    connect(brushFalloffEdit, &QSpinBox::valueChanged, this, [this](int value) {
        setValueQuietly(brushHardnessEdit, 100 - value);
        updateToolAccent();
        markOverlayChanged();
    });
    connect(brushRadiusEdit, &QSpinBox::valueChanged, this, [this](int value) {
        if (currentTool == MoveTool)
            brushTool().moveSize = value;
        else if (currentTool == RelaxTool)
            brushTool().relaxSize = value;
    });
    auto* limits = new QLabel(translated("SURFACE & LIMITS"), brushPanel);
    limits->setStyleSheet(
        QStringLiteral("color:#97afa3;font-size:10px;padding-top:8px;border-top:1px solid #38463f;"));
    brushPanel->layout()->addWidget(limits);
    moveSnapHighCheck = check(brushPanel, "Snap to High Poly", true, "retopoMoveSnapHigh");
    brushSelectionCheck = check(brushPanel, "Use Selection", false);
    brushBorderCheck = check(brushPanel, "Keep Border", false);
    brushBoundaryLockCheck = check(brushPanel, "Lock outer boundary", true);
    brushBackfacesCheck = check(brushPanel, "Backfaces", false);
    brushPanel->hide();

    // Select Lasso.
    lassoPanel = panel(optionsBody);
    lassoScopeCombo = new QComboBox(lassoPanel);
    lassoScopeCombo->setObjectName(QStringLiteral("retopoLassoScope"));
    lassoScopeCombo->addItems({translated("Surface"), translated("Connected")});
    lassoScopeCombo->hide();
    lassoPanel->layout()->addWidget(lassoScopeCombo);
    buildLassoScopeButtons(lassoScopeCombo, static_cast<QVBoxLayout*>(lassoPanel->layout()));
    lassoModeCombo = new QComboBox(lassoPanel);
    lassoModeCombo->setObjectName(QStringLiteral("retopoLassoMode"));
    lassoModeCombo->addItems({translated("Keep inside (green)"), translated("Hide inside (red)")});
    lassoModeCombo->setStyleSheet(QtUi::comboBoxStyleSheet());
    QtUi::Grid::markField(lassoModeCombo, 2);
    lassoPanel->layout()->addWidget(lassoModeCombo);
    auto* reset = new QPushButton(translated("Reset selection"), lassoPanel);
    reset->setObjectName(QStringLiteral("retopoLassoReset"));
    reset->setFocusPolicy(Qt::NoFocus);
    lassoPanel->layout()->addWidget(reset);
    connect(lassoScopeCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index != 0 && index != 1) {
            setLassoScope(lassoScope, false);
            return;
        }
        // A lasso area drawn under the old scope is dropped.
        lassoRegionPending = false;
        setLassoScope(index, true);
    });
    connect(lassoModeCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index != 0 && index != 1) {
            setIndexQuietly(lassoModeCombo, lassoMode);
            return;
        }
        setLassoMode(index, true);
    });
    lassoPanel->hide();

    // Contours.
    Tools::Contours* contours = &contoursTool();
    contoursPanel = panel(optionsBody);
    contoursPanel->layout()->addWidget(new QLabel(translated("Method: surface cross-section"), contoursPanel));
    contours->spansEdit = labelledRow(contoursPanel, "Spans", view, 3, 128, 16);
    contours->cutsEdit = labelledRow(contoursPanel, "Cuts", view, 0, 16, 0);
    auto* symmetryRow = new QHBoxLayout();
    contours->followSymmetryCheck = new QCheckBox(translated("Follow symmetry"), contoursPanel);
    contours->followSymmetryCheck->setObjectName(QStringLiteral("retopoContourFollowSymmetry"));
    symmetryRow->addWidget(contours->followSymmetryCheck);
    contours->symmetryAxisCombo = new QComboBox(contoursPanel);
    contours->symmetryAxisCombo->setObjectName(QStringLiteral("retopoContourSymmetryAxis"));
    contours->symmetryAxisCombo->addItems({QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")});
    contours->symmetryAxisCombo->setFocusPolicy(Qt::NoFocus);
    symmetryRow->addWidget(contours->symmetryAxisCombo);
    static_cast<QVBoxLayout*>(contoursPanel->layout())->addLayout(symmetryRow);
    contours->symmetryAxisCombo->setStyleSheet(QtUi::comboBoxStyleSheet());
    QtUi::AppLanguage::bind(contours->symmetryAxisCombo, [this, contours] {
        contours->symmetryAxisCombo->setToolTip(
            translated("Choose the axis for Follow symmetry. It takes effect when Follow symmetry is enabled."));
        if (inspectorShelfHost)
            updateToolAccent();
    });
    connect(contours->followSymmetryCheck, &QCheckBox::toggled, this,
            [contours](bool on) { contours->setSymmetry(on, contours->symmetryAxis); });
    connect(contours->symmetryAxisCombo, &QComboBox::currentIndexChanged, this,
            [contours](int index) { contours->setSymmetry(contours->followSymmetry, index); });
    // Rings that follow symmetry need an even span count; a live contour follows the new counts.
    for (QtUi::IntegerEdit* edit : {contours->spansEdit, contours->cutsEdit})
        connect(edit, &QSpinBox::valueChanged, this, [contours] {
            if (contours->followSymmetry && contours->spansEdit->value() % 2 != 0)
                setValueQuietly(contours->spansEdit,
                                std::min(contours->spansEdit->value() + 1, contours->spansEdit->maximum()));
            contours->refreshPreview();
        });
    contoursPanel->hide();

    buildStrokesOptions(static_cast<QVBoxLayout*>(optionsBody->layout()));

    knifePanel = panel(optionsBody);
    knifeTool().autoFitCheck = check(knifePanel, "Auto fit to surface", true);
    knifeTool().autoFitCheck->setToolTip(
        translated("Fit new cut vertices to the reference. Off: preserve the original low-poly surface."));
    connect(knifeTool().autoFitCheck, &QCheckBox::toggled, this, [this] {
        ++knifeTool().snapChanges;
        knifeTool().refreshPreview(true);
    });
    knifePanel->hide();

    transformPanel = panel(optionsBody);
    transformTool().snapCheck = check(transformPanel, "Snap to reference after apply", true);
    transformTool().snapCheck->setFocusPolicy(Qt::NoFocus);
    transformTool().statusLabel = new QLabel(transformPanel);
    transformPanel->layout()->addWidget(transformTool().statusLabel);
    transformPanel->hide();

    gizmoTool().buildOptions(static_cast<QVBoxLayout*>(optionsBody->layout()));

    toolHint = new QLabel(frame);
    toolHint->setObjectName(QStringLiteral("retopoToolHint"));
    toolHint->setWordWrap(true);
    toolHint->setStyleSheet(
        QStringLiteral("QLabel{font:11px 'Segoe UI';color:#94a09f;padding-top:8px;border-top:1px solid #383e3e;}"));
    toolHint->hide();
}

bool Editor::vertexMode() const
{
    return vertexModeCheck && vertexModeCheck->isChecked();
}

bool Editor::edgeMode() const
{
    return (edgeModeCheck && edgeModeCheck->isChecked()) || (selectLoopCheck && selectLoopCheck->isChecked());
}

bool Editor::faceMode() const
{
    return faceModeCheck && faceModeCheck->isChecked();
}

void Editor::updateToolSummary()
{
    if (!toolSummary)
        return;
    const QString key = QStringLiteral("%1/%2/%3/%4/%5/%6/%7/%8")
                            .arg(currentTool)
                            .arg(selectionShapeCombo ? selectionShapeCombo->currentIndex() : 2)
                            .arg(selectLoopCheck && selectLoopCheck->isChecked() ? 1 : 0)
                            .arg(createTool().methodCombo ? createTool().methodCombo->currentIndex() : 0)
                            .arg(lassoScope)
                            .arg(loopCutModalActive ? 1 : 0)
                            .arg(transformActive ? 1 : 0)
                            .arg(transformTool().mode)
        + QLatin1Char('/') + QtUi::AppLanguage::current();
    if (key == toolSummaryKey)
        return;
    toolSummaryKey = key;
    // The open legend and card describe the previous state.
    if (infoPopup)
        infoPopup->hide();
    if (compactToolHint)
        compactToolHint->hide();
    toolSummary->setText(toolDescription(currentTool, true));
}

void Editor::refreshToolTexts(bool rebuildLegend)
{
    QSettings().sync();
    const QJsonObject keys = LabKeys::load(QStringLiteral("retopo"));
    const bool keysChanged = keys != labKeys;
    labKeys = keys;
    if (optionsTitle && !transformActive && !loopCutModalActive) {
        const QString title = toolShortcutLabel(-1);
        optionsTitle->setText(title);
        optionsTitle->setToolTip(translated("Tool Options · ") + title);
    }
    // The create-method buttons name the key that picks each method, as the user's keyboard shows it.
    static const char* const methodNames[] = {"Vertex", "Edge", "Triangle", "Quad", "TriQuad", "QuadPlus"};
    for (int i = 1; i <= 6 && createTool().methodPanel; ++i) {
        auto* button = createTool().methodPanel->findChild<QToolButton*>(QStringLiteral("retopoCreateMethod")
                                                                  + QLatin1String(methodNames[i - 1]));
        if (!button)
            continue;
        if (!button->property("defaultMethodTooltip").isValid())
            button->setProperty("defaultMethodTooltip", button->toolTip());
        const QString stored = button->property("defaultMethodTooltip").toString();
        QString english = sourceTextOf(stored);
        if (english.isEmpty())
            english = stored;
        QString shown = QtUi::AppLanguage::translate(QStringLiteral("retopo.") + english, english);
        sourceTextRegistry().insert(english, english);
        sourceTextRegistry().insert(shown, english);
        const QString digit = QString::number(i);
        shown.replace(QLatin1Char('(') + digit + QLatin1Char(')'),
                      QLatin1Char('(') + QtUi::layoutKeyText(keyLabel(digit), QtUi::currentKeyboardLayout())
                          + QLatin1Char(')'));
        button->setToolTip(shown);
    }
    if (!toolShelf)
        return;
    for (const ToolRow& row : toolTable) {
        auto* button = toolShelf->findChild<QPushButton*>(QLatin1String(row.objectName));
        if (!button)
            continue;
        const QString title = toolShortcutLabel(row.id);
        button->setAccessibleName(title);
        button->setToolTip(title + QStringLiteral(" — ") + translated(row.description));
    }
    if (keysChanged) {
        if (compactToolHint)
            compactToolHint->hide();
        // The open legend shows the keys actually bound.
        if (rebuildLegend && infoPopup && infoPopup->isVisible())
            showToolInfo();
    }
}

QString Editor::composeToolHint(int tool) const
{
    static const char* const select =
        "Hover — vertex / edge / face (white)\n1 Vertex · 2 Edge · 3 Face · 4 Loop\nLoop: click selects · Shift adds · "
        "RMB / Ctrl subtracts\nLMB — select / area · Shift — add same type\nHold E — temporary Move · Hold B — "
        "temporary Relax\nDouble-tap E / B — select tool\nDouble-click another mesh — switch mesh\nLasso / Box: "
        "Ctrl+click path · Ctrl+drag move / weld\nLasso / Box — LMB selects · RMB subtracts\nCircle — LMB paint · "
        "Shift add · RMB / Ctrl+LMB subtract\nCircle Ctrl+wheel / [ / ] — radius · Wheel — zoom";
    static const char* const create =
        "LMB — hold to place, release to confirm\n1 Vertex · 2 Edge · 3 Tri · 4 Quad · 5 Tri/Quad · 6 Quad+\n"
        "Ctrl+LMB — select / drag · Ctrl+Shift — toggle\nHold E — temporary Move · Hold B — temporary Relax\n"
        "Double-tap E / B — select tool\nRMB idle / Ctrl+empty click / Esc — deselect";
    static const char* const brush =
        "LMB — brush · Hold E — Move · Hold B — Relax\nDouble-tap E / B — select tool\nCtrl+wheel / [ / ] — radius · "
        "Shift — fine\nCtrl+LMB drag — strength · Ctrl+RMB drag — hardness\nWheel — zoom · RMB — restore before "
        "last LMB stroke · Esc — cancel";
    static const char* const contours =
        "LMB drag empty space — draw cross-section\nCtrl+LMB drag — draw anywhere\nLMB on any loop — select / slide "
        "· Empty click — deselect\nCtrl+wheel — spans / intermediate cuts\nCtrl+Shift+wheel — twist · "
        "Ctrl+Alt+wheel — selected ring spans\nEsc — cancel";
    static const char* const strokesStart =
        "Ctrl+LMB drag — draw a surface stroke\nSelected chain + stroke — quad strip\nCtrl+wheel — segments / rows\n"
        "LMB — select chain · Esc — cancel / deselect";
    static const char* const knife =
        "Hold K — temporary Knife · release — return\nDouble-tap K — select Knife\nLMB — cut immediately and "
        "continue\nCtrl+Z / Backspace — undo last cut\nRMB — new path · Esc / Enter — end line\nShift — edge "
        "midpoint · Ctrl — ignore snap\nAlt+mouse — camera before drawing";
    static const char* const fill5 = "\nF — fill · Alt+F — Grid Fill · Ctrl+R — loop cut";
    static const char* const fill4 =
        "\nF — fill · Alt+F — Grid Fill · Ctrl+R — loop cut\nLoop Cut Ctrl+wheel — number of cuts";
    static const char* const lasso =
        "Surface — clip · Connected — whole mesh islands\nLMB drag — freehand lasso · Alt — hide inside\n"
        "Ctrl+Shift — keep inside\nCtrl+Shift+Alt — hide inside\nCtrl+Shift+click background — show all\n"
        "High + Low · Through depth · Esc — cancel";
    static const char* const fillHole =
        "LMB — hold to paint holes / quads\nEach quad / hole = one Undo step\nCtrl+wheel over hole — ordinary / "
        "Grid / Transitions (test)\nStarts with ordinary fill · boundary unchanged\nClosed holes take priority\n"
        "Ctrl+Z — undo · Ctrl+Shift+Z — redo\nRelease Shift — return to previous tool";
    static const char* const erase =
        "Hold LMB — erase along the cursor path\nEach stroke is one Undo step\nVertex delete preserves the other "
        "contour edges\nShared and unrelated edges are kept\nHold D — temporary Delete · release — return\n"
        "Double-tap D — select Delete\nCtrl+Z — undo · Alt+mouse — camera";
    static const char* const strokes =
        "LMB drag — draw · click boundary — select\nCtrl+wheel — density · Ctrl+drag white handle — reshape\n"
        "Shift — Fill Hole · Alt+mouse — camera\nEsc / RMB — cancel · each stroke = one Undo";
    static const char* const insert =
        "Hover an edge — preview loop cuts\nCtrl+wheel — cuts · Hold LMB — slide\nRelease LMB — apply · Esc — "
        "cancel\nRMB while sliding — center and apply\nCtrl+Z — undo · Alt — camera";
    static const char* const gizmo =
        "Drag arrows — move · rings — rotate\nBlocks — scale · center — uniform scale\nGrey corners — move in view "
        "plane\nCtrl — edit pivot / axes only · Alt — camera\nCtrl+click Low — place pivot + align to surface\n"
        "Shift — fine move / 5° rotation\nType a value while dragging · Esc — cancel\nRelease LMB — apply · "
        "Ctrl+Z — undo";

    QString text;
    switch (tool) {
    case 1: text = QString::fromUtf8(select); break;
    case 4:
    case 8: text = translateText(QString::fromUtf8(brush)); break;
    case 5: text = QString::fromUtf8(contours); break;
    case 6: text = QString::fromUtf8(strokesStart); break;
    case 7: text = QString::fromUtf8(knife); break;
    default: text = QString::fromUtf8(create); break;
    }
    if (tool != 7)
        text += QString::fromUtf8(tool >= 5 ? fill5 : fill4);
    if (tool == 9)
        text = QString::fromUtf8(lasso);
    if (tool == 1)
        text += QString::fromUtf8("\nLasso / Box: Ctrl+RMB — collapse · Ctrl+MMB — dissolve");
    if (tool == 3)
        text += QString::fromUtf8("\nCtrl+RMB — collapse · Ctrl+MMB — dissolve");
    if (tool == 3 || tool == 5 || tool == 6)
        text += QString::fromUtf8("\nHold Shift — Fill Hole");
    if (tool == 3)
        text += QString::fromUtf8("\nHold J + LMB — split edge / face");
    switch (tool) {
    case 10: text = QString::fromUtf8(fillHole); break;
    case 11: text = QString::fromUtf8(erase); break;
    case 6: text = QString::fromUtf8(strokes); break;
    case 15: text = QString::fromUtf8(insert); break;
    case 14: text = QString::fromUtf8(gizmo); break;
    default: break;
    }
    text += QString::fromUtf8("\nHold tool key — temporary · double-tap — keep active");
    if (QtUi::loadNavigationPreferences().preset == QLatin1String("blender"))
        text.replace(QStringLiteral("Ctrl+MMB"), QStringLiteral("Ctrl+Shift+MMB"));
    return text;
}

void Editor::setTool(int tool, bool focusViewport, bool clearSelectionOnChange)
{
    Viewport* view = viewport();
    QPointer<Editor> self(this);
    closeLoopTools();
    insetActive = false;
    if (sceneChangedCallback) {
        const std::function<void()> callback = sceneChangedCallback;
        callback();
        if (!self)
            return;
    }
    returnAfterBrushAdjust = false;
    brushTool().cancelParameterDrag();
    endSubtractDrag(false);
    // The running Strokes step and Contours drag end without commit; a live result is no longer live.
    endStrokesStep(false);
    strokeLive = false;
    contoursTool().revertPreview(false);
    loopCutTool().cancel();
    selectTool().endCircleStroke(false); // a running circle stroke puts the selection it started from back
    returnAfterGizmo = false;
    gizmoTool().finish(false);
    fillPaintActive = false;
    fillHoleTool().resetMode(true);

    if (currentTool == SelectTool && tool != SelectTool) {
        selectToolMemory.mode = vertexMode() ? 0 : edgeMode() ? 1 : 2;
        selectToolMemory.objectId = selectionObjectId;
        selectToolMemory.components = std::set<int>(selectedVertices.begin(), selectedVertices.end());
    }
    brushTool().rememberSettings();

    ctrlHeld = false;
    hoverValid = false;
    lastEditSelection.index = -1;
    closeDeletionGesture();
    gestureEditing = gestureHasEntry = false;
    baseTool = -1;
    lassoRegionPending = lassoBackgroundClickPending = false;

    const int target = clampTool(tool);
    if (target == NoTool)
        view->unsetCursor();
    else
        view->setCursor(toolCursors[std::size_t(target)]);

    curvesDraftActive = curve2DraftActive = false;
    gridFillTool().finish(false);
    knifeTool().finish(false);
    strokesStepActive = strokesStepPending = false;
    transformTool().finish(false);
    contourPreviewActive = false;
    brushTool().endStroke(false);
    loopCutTool().cancel();
    weldTargetVertex = -1;
    placementActive = false;

    if (target != currentTool && clearSelectionOnChange && target != GizmoTool && currentTool != GizmoTool) {
        selectedVertices.clear();
        selectedEdges.clear();
        selectedFaces.clear();
        selectionAnchor = -1;
        setLastSelection({});
        rememberSelection();
        rebuildFaceEdgeSet();
        resetToolSlots();
    }
    if (target == SelectTool && currentTool != SelectTool && autoPickCheck && autoPickCheck->isChecked())
        vertexModeCheck->setChecked(true);

    if (target == NoTool) {
        toolOptionsOpen = false;
        currentTool = NoTool;
        selectionAnchor = -1;
        selectedVertices.clear();
        pointerGestureActive = areaSelectActive = false;
        if (toolOptions)
            toolOptions->hide();
        if (toolShelf)
            for (QPushButton* button : toolShelf->findChildren<QPushButton*>()) {
                button->setAutoExclusive(false);
                button->setChecked(false);
                button->setAutoExclusive(true);
            }
        view->update();
        return;
    }
    toolOptionsOpen = true;
    currentTool = target;
    brushTool().showSettings(target);
    pointerGestureActive = areaSelectActive = clickPending = false;
    if (optionsTitle) {
        const QString title = toolShortcutLabel(-1);
        optionsTitle->setText(title);
        optionsTitle->setToolTip(translated("Tool Options · ") + title);
    }
    const std::pair<QWidget*, bool> panels[] = {
        {selectPanel, target == SelectTool},  {createTool().methodPanel, target == CreateTool},
        {brushPanel, target == MoveTool || target == RelaxTool}, {contoursPanel, target == ContoursTool},
        {strokesPanel, target == StrokesTool}, {knifePanel, target == KnifeTool},
        {lassoPanel, target == SelectLassoTool}, {gizmoPanel, target == GizmoTool},
        {loopCutPanel, target == LoopCutTool}, {createTool().penPanel, false},
    };
    for (const auto& [widget, shown] : panels)
        if (widget)
            widget->setVisible(shown);
    if (moveSnapHighCheck)
        moveSnapHighCheck->setVisible(target == MoveTool);
    if (brushBoundaryLockCheck)
        brushBoundaryLockCheck->setVisible(target == RelaxTool);
    if (target == LoopCutTool && loopCutTool().countEdit) {
        loopCutTool().cutCount = loopCutTool().countEdit->value();
        loopCutTool().countEdit->setEnabled(true);
    }
    if (toolHint)
        toolHint->setText(composeToolHint(target));
    if (toolShelf) {
        const ToolRow* row = toolRow(target);
        for (QPushButton* button : toolShelf->findChildren<QPushButton*>())
            button->setChecked(row && button->objectName() == QLatin1String(row->objectName));
    }
    relayoutToolOptions();
    updateToolAccent();
    if (!self)
        return;
    if (focusViewport)
        view->setFocus(Qt::OtherFocusReason);
    if (currentTool == LoopCutTool) {
        // The cut under the cursor shows at once, without waiting for the first mouse move.
        hoverPosition = view->mapFromGlobal(QCursor::pos());
        hoverValid = true;
        loopCutTool().updatePreview(hoverPosition);
    }
    view->update();
}

QJsonObject Editor::brushPanelSettings() const
{
    return QJsonObject{{QStringLiteral("falloff"), brushFalloffEdit ? brushFalloffEdit->value() : 35},
                       {QStringLiteral("strength"), brushStrengthEdit ? brushStrengthEdit->value() : 100},
                       {QStringLiteral("selection"), brushSelectionCheck && brushSelectionCheck->isChecked()},
                       {QStringLiteral("border"), brushBorderCheck && brushBorderCheck->isChecked()},
                       {QStringLiteral("boundaryLock"), !brushBoundaryLockCheck || brushBoundaryLockCheck->isChecked()},
                       {QStringLiteral("backfaces"), brushBackfacesCheck && brushBackfacesCheck->isChecked()}};
}

void Editor::applyBrushPanelSettings(const QJsonObject& settings)
{
    setValueQuietly(brushFalloffEdit, readInt(settings, "falloff", 35));
    setValueQuietly(brushHardnessEdit, 100 - (brushFalloffEdit ? brushFalloffEdit->value() : 35));
    setValueQuietly(brushStrengthEdit, readInt(settings, "strength", 100));
    setCheckedQuietly(brushSelectionCheck, readBool(settings, "selection", false));
    setCheckedQuietly(brushBorderCheck, readBool(settings, "border", false));
    setCheckedQuietly(brushBoundaryLockCheck, readBool(settings, "boundaryLock", true));
    setCheckedQuietly(brushBackfacesCheck, readBool(settings, "backfaces", false));
}

bool Editor::setLassoMode(int mode, bool notify)
{
    const int value = mode == 1 ? 1 : 0;
    const bool changed = value != lassoMode;
    lassoMode = value;
    setIndexQuietly(lassoModeCombo, value);
    if (changed && notify) {
        viewport()->update();
        notifyViewChanged();
    }
    return changed;
}

bool Editor::setLassoScope(int scope, bool notify)
{
    const int value = scope == 1 ? 1 : 0;
    const bool changed = value != lassoScope;
    lassoScope = value;
    setIndexQuietly(lassoScopeCombo, value);
    if (lassoPanel)
        for (QToolButton* button : lassoPanel->findChildren<QToolButton*>(QRegularExpression(QStringLiteral("^retopoLasso(Surface|Connected)$"))))
            button->setChecked(button->objectName() == (value == 1 ? QLatin1String("retopoLassoConnected")
                                                                    : QLatin1String("retopoLassoSurface")));
    if (changed && notify) {
        viewport()->update();
        notifyViewChanged();
    }
    return changed;
}

// ---- Tool state ----

QJsonObject Editor::MeshFunctionSettings::toJson() const
{
    return QJsonObject{{QStringLiteral("flipAxis"), flipAxis},
                       {QStringLiteral("flipSpace"), flipSpace},
                       {QStringLiteral("decimateRatio"), decimateRatio},
                       {QStringLiteral("inflateDistance"), inflateDistance}};
}

QString Editor::MeshFunctionSettings::setValue(const QString& key, const QJsonValue& value)
{
    const QString invalid = QStringLiteral("INVALID_ARGUMENT");
    const bool finite = value.isDouble() && std::isfinite(value.toDouble());
    if (key == QLatin1String("flipAxis")) {
        const QString axis = value.toString();
        if (!value.isString() || (axis != QLatin1String("x") && axis != QLatin1String("y") && axis != QLatin1String("z")))
            return invalid;
        flipAxis = axis;
    } else if (key == QLatin1String("flipSpace")) {
        const QString space = value.toString();
        if (!value.isString() || (space != QLatin1String("world") && space != QLatin1String("local")))
            return invalid;
        flipSpace = space;
    } else if (key == QLatin1String("decimateRatio")) {
        if (!finite || value.toDouble() < 0.0 || value.toDouble() > 1.0)
            return invalid;
        decimateRatio = value.toDouble();
    } else if (key == QLatin1String("inflateDistance")) {
        if (!finite || std::abs(value.toDouble()) > 1000000.0)
            return invalid;
        inflateDistance = value.toDouble();
    } else {
        return invalid;
    }
    return {};
}

QJsonObject Editor::toolState() const
{
    QJsonObject state;
    state.insert(QStringLiteral("tool"), baseTool >= 0 ? baseTool : currentTool);
    state.insert(QStringLiteral("toolVersion"), 2);
    state.insert(QStringLiteral("brushMode"), currentTool == RelaxTool ? 1 : 0);
    state.insert(QStringLiteral("functions"), functionSettings.toJson());
    state.insert(QStringLiteral("editSelectionShape"), selectionShapeCombo ? selectionShapeCombo->currentIndex() : 2);
    state.insert(QStringLiteral("editLoop"), selectLoopCheck && selectLoopCheck->isChecked());
    state.insert(QStringLiteral("editCircleRadius"), circleRadiusEdit ? circleRadiusEdit->value() : 20);
    state.insert(QStringLiteral("editAutoPick"), autoPickCheck && autoPickCheck->isChecked());
    state.insert(QStringLiteral("contourFollowSymmetry"), contoursTool().followSymmetry);
    state.insert(QStringLiteral("contourSymmetryAxis"), contoursTool().symmetryAxis);
    state.insert(QStringLiteral("lassoScope"), lassoScope);
    state.insert(QStringLiteral("lassoMode"), lassoMode);
    state.insert(QStringLiteral("panelCollapsed"), panelCollapsed);
    state.insert(QStringLiteral("panelMoved"), panelMoved);
    state.insert(QStringLiteral("x"), toolOptions ? toolOptions->x() : 12);
    state.insert(QStringLiteral("y"), toolOptions ? toolOptions->y() : 12);
    state.insert(QStringLiteral("open"), toolOptionsOpen);
    state.insert(QStringLiteral("selectionObject"), selectionObjectId);
    QJsonArray vertices;
    for (int v : std::set<int>(selectedVertices.begin(), selectedVertices.end()))
        vertices.append(v);
    state.insert(QStringLiteral("componentSelection"), vertices);
    // With nothing selected there is no recorded edge set to speak of.
    const bool exactEdges = !selectedVertices.isEmpty() && edgeSelectionObjectId == selectionObjectId
        && edgeSelectionVertices == selectedVertices;
    state.insert(QStringLiteral("exactEdges"), exactEdges);
    QJsonArray edges;
    if (exactEdges)
        for (std::uint64_t key : selectedEdges)
            edges.append(QJsonArray{qint64(key >> 32), qint64(key & 0xffffffffu)});
    state.insert(QStringLiteral("edgeSelection"), edges);
    const bool exactFaces = !selectedVertices.isEmpty() && faceSelectionActive();
    state.insert(QStringLiteral("exactFaces"), exactFaces);
    QJsonArray faces;
    if (exactFaces)
        for (const std::set<int>& face : selectedFaces) {
            QJsonArray ids;
            for (int v : face)
                ids.append(v);
            faces.append(ids);
        }
    state.insert(QStringLiteral("faceSelection"), faces);
    state.insert(QStringLiteral("knifeSnap"), !knifeTool().autoFitCheck || knifeTool().autoFitCheck->isChecked());
    state.insert(QStringLiteral("strokesSpans"), strokesSpansEdit ? strokesSpansEdit->value() : 8);
    state.insert(QStringLiteral("strokesRows"), strokesRowsEdit ? strokesRowsEdit->value() : 1);
    state.insert(QStringLiteral("contourSpans"), contoursTool().spansEdit ? contoursTool().spansEdit->value() : 16);
    state.insert(QStringLiteral("contourCuts"), contoursTool().cutsEdit ? contoursTool().cutsEdit->value() : 0);
    state.insert(QStringLiteral("moveSnapHigh"), !moveSnapHighCheck || moveSnapHighCheck->isChecked());
    state.insert(QStringLiteral("brushSize"), brushRadiusEdit ? brushRadiusEdit->value() : 100);
    state.insert(QStringLiteral("moveBrushSize"), brushTool().moveSize);
    state.insert(QStringLiteral("relaxBrushSize"), brushTool().relaxSize);
    const QJsonObject panelSettings = brushPanelSettings();
    state.insert(QStringLiteral("brushFalloff"), panelSettings.value(QStringLiteral("falloff")));
    state.insert(QStringLiteral("brushStrength"), panelSettings.value(QStringLiteral("strength")));
    state.insert(QStringLiteral("brushSelection"), panelSettings.value(QStringLiteral("selection")));
    state.insert(QStringLiteral("brushBorder"), panelSettings.value(QStringLiteral("border")));
    state.insert(QStringLiteral("brushBoundaryLock"), panelSettings.value(QStringLiteral("boundaryLock")));
    state.insert(QStringLiteral("brushBackfaces"), panelSettings.value(QStringLiteral("backfaces")));
    state.insert(QStringLiteral("moveBrushSettings"),
                 currentTool == MoveTool ? panelSettings : brushTool().moveSettings);
    state.insert(QStringLiteral("relaxBrushSettings"),
                 currentTool == RelaxTool ? panelSettings : brushTool().relaxSettings);
    state.insert(QStringLiteral("loopSnap"), loopCutTool().referenceSnap);
    createTool().saveState(state);
    state.insert(QStringLiteral("vertices"), vertexMode());
    state.insert(QStringLiteral("edges"), edgeMode());
    state.insert(QStringLiteral("faces"), faceMode());
    QJsonObject strokes = strokesSettingsState;
    const QJsonObject settings = strokesSettingsJson();
    for (auto it = settings.begin(); it != settings.end(); ++it)
        strokes.insert(it.key(), it.value());
    state.insert(QStringLiteral("strokesSettings"), strokes);
    state.insert(QStringLiteral("gizmo"), gizmoTool().settingsJson());
    state.insert(QStringLiteral("curves"), curvesSettingsJson());
    state.insert(QStringLiteral("curve2"), curves2SettingsJson());
    return state;
}

void Editor::restoreToolState(const QJsonObject& state)
{
    functionSettings = MeshFunctionSettings();
    const QJsonObject functions = state.value(QStringLiteral("functions")).toObject();
    for (auto it = functions.begin(); it != functions.end(); ++it)
        functionSettings.setValue(it.key(), it.value());
    brushTool().dropRestoreReference();
    setLastSelection({});
    const bool hasTarget = targetObject() != nullptr;
    if (state.isEmpty()) {
        setTool(hasTarget ? CreateTool : SelectTool, false, true);
        return;
    }
    setTool(NoTool, false, true);

    setCheckedQuietly(moveSnapHighCheck, readBool(state, "moveSnapHigh", true));
    setIndexQuietly(selectionShapeCombo, std::clamp(readInt(state, "editSelectionShape", 2), 0, 2));
    setValueQuietly(circleRadiusEdit, readInt(state, "editCircleRadius", 20));
    setCheckedQuietly(autoPickCheck, false);
    Tools::Contours& contours = contoursTool();
    contours.followSymmetry = readBool(state, "contourFollowSymmetry", false);
    setCheckedQuietly(contours.followSymmetryCheck, contours.followSymmetry);
    contours.symmetryAxis = std::clamp(readInt(state, "contourSymmetryAxis", 0), 0, 2);
    setIndexQuietly(contours.symmetryAxisCombo, contours.symmetryAxis);
    setLassoScope(readInt(state, "lassoScope", 0), false);
    setLassoMode(readInt(state, "lassoMode", 0), false);
    knifeTool().finish(false);
    setCheckedQuietly(knifeTool().autoFitCheck, readBool(state, "knifeSnap", true));
    strokesStepPending = false;
    setValueQuietly(strokesSpansEdit, readInt(state, "strokesSpans", 8));
    setValueQuietly(strokesRowsEdit, readInt(state, "strokesRows", 1));
    setValueQuietly(contours.spansEdit, readInt(state, "contourSpans", 16));
    setValueQuietly(contours.cutsEdit, readInt(state, "contourCuts", 0));
    int brushSize = readInt(state, "brushSize", 100);
    if (brushSize == 40)
        brushSize = 100;
    setValueQuietly(brushRadiusEdit, brushSize);
    brushTool().moveSize = std::clamp(readInt(state, "moveBrushSize", brushSize), 5, 500);
    brushTool().relaxSize = std::clamp(readInt(state, "relaxBrushSize", brushSize), 5, 500);
    setValueQuietly(brushFalloffEdit, readInt(state, "brushFalloff", 35));
    setValueQuietly(brushHardnessEdit, 100 - (brushFalloffEdit ? brushFalloffEdit->value() : 35));
    int strength = readInt(state, "brushStrength", 100);
    if (strength == 30 && !state.contains(QStringLiteral("moveBrushSize")))
        strength = 100;
    setValueQuietly(brushStrengthEdit, strength);
    setCheckedQuietly(brushSelectionCheck, readBool(state, "brushSelection", false));
    setCheckedQuietly(brushBorderCheck, readBool(state, "brushBorder", false));
    setCheckedQuietly(brushBoundaryLockCheck, readBool(state, "brushBoundaryLock", true));
    setCheckedQuietly(brushBackfacesCheck, readBool(state, "brushBackfaces", false));
    loopCutTool().setSnap(readBool(state, "loopSnap", true));
    const auto applyModes = [this, &state] {
        if (readBool(state, "vertices", true))
            vertexModeCheck->setChecked(true);
        else if (readBool(state, "edges", false))
            edgeModeCheck->setChecked(true);
        else if (readBool(state, "faces", false))
            faceModeCheck->setChecked(true);
    };
    applyModes();
    createTool().restoreState(state);
    int tool = std::clamp(readInt(state, "tool", hasTarget ? CreateTool : SelectTool), 0, 15);
    if (readInt(state, "toolVersion", 0) < 2 && tool == MoveTool && readInt(state, "brushMode", 0) == 1)
        tool = RelaxTool;
    // The stored brush settings; without them, what the flat keys above left in the panel.
    const QJsonObject flat = brushPanelSettings();
    const auto storedSettings = [&state, &flat](const char* key) {
        if (!state.contains(QLatin1String(key)))
            return flat;
        return state.value(QLatin1String(key)).toObject();
    };
    brushTool().moveSettings = storedSettings("moveBrushSettings");
    brushTool().relaxSettings = storedSettings("relaxBrushSettings");
    // The settings objects of the Strokes, Gizmo and Curves tools travel with the document.
    strokesSettingsState = state.value(QStringLiteral("strokesSettings")).toObject();
    strokeLive = false;
    applyStrokesSettings(strokesSettingsState);
    gizmoTool().applySettings(state.value(QStringLiteral("gizmo")).toObject());
    applyCurvesSettings(state.value(QStringLiteral("curves")).toObject());
    applyCurves2Settings(state.value(QStringLiteral("curve2")).toObject());
    panelCollapsed = readBool(state, "panelCollapsed", false);
    panelMoved = readBool(state, "panelMoved", false);

    setTool(tool, true, true);
    applyModes();
    if (readBool(state, "editLoop", false))
        setCheckedQuietly(selectLoopCheck, true);
    if (panelMoved && toolOptions)
        toolOptions->move(readInt(state, "x", 12), readInt(state, "y", 12));
    layoutToolPanels();
    toolOptionsOpen = readBool(state, "open", false);

    const Object* target = targetObject();
    if (target && target->topology && state.value(QStringLiteral("selectionObject")).toString() == target->id) {
        const std::size_t count = target->topology->positions.size();
        selectionObjectId = target->id;
        selectedVertices.clear();
        // Arrays from files are read no further than the element counts they can describe.
        const QJsonArray storedVertices = state.value(QStringLiteral("componentSelection")).toArray();
        for (qsizetype i = 0; i < storedVertices.size() && std::size_t(i) < count; ++i) {
            const QJsonValue value = storedVertices[i];
            const int v = value.isDouble() ? value.toInt(-1) : -1;
            if (v >= 0 && std::size_t(v) < count)
                selectedVertices.insert(std::uint32_t(v));
        }
        if (readBool(state, "exactEdges", false)) {
            selectedEdges.clear();
            const QJsonArray storedEdges = state.value(QStringLiteral("edgeSelection")).toArray();
            const std::size_t edgeCount = target->topology->edges.size();
            for (qsizetype i = 0; i < storedEdges.size() && std::size_t(i) < edgeCount; ++i) {
                const QJsonArray pair = storedEdges[i].toArray();
                if (pair.size() != 2 || !pair[0].isDouble() || !pair[1].isDouble())
                    continue;
                const int a = pair[0].toInt(-1), b = pair[1].toInt(-1);
                if (a >= 0 && b >= 0 && selectedVertices.contains(std::uint32_t(a))
                    && selectedVertices.contains(std::uint32_t(b)))
                    selectedEdges.insert(edgeKey(std::uint32_t(a), std::uint32_t(b)));
            }
            rememberSelection();
        }
        selectedFaces.clear();
        faceSelectionObjectId.clear();
        if (readBool(state, "exactFaces", false)) {
            const QJsonArray storedFaces = state.value(QStringLiteral("faceSelection")).toArray();
            const std::size_t faceCount = target->topology->faces.size();
            for (qsizetype i = 0; i < storedFaces.size() && std::size_t(i) < faceCount; ++i) {
                std::set<int> face;
                const QJsonArray ids = storedFaces[i].toArray();
                for (qsizetype k = 0; k < ids.size() && std::size_t(k) < count; ++k) {
                    const QJsonValue id = ids[k];
                    const int v = id.isDouble() ? id.toInt(-1) : -1;
                    if (v >= 0 && selectedVertices.contains(std::uint32_t(v)))
                        face.insert(v);
                }
                if (face.size() >= 3)
                    selectedFaces.insert(face);
            }
            rebuildFaceEdgeSet();
        }
    }
    updateToolOptionsPanel();
}

} // namespace Retopo
