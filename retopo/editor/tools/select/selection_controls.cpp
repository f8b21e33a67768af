// The Select tool's two rows of controls: the selection shape buttons (Circle, Lasso, Box) with the
// circle radius, and the component buttons (Vertices, Edges, Faces, Loop) that mirror the editor's own
// component mode buttons.

#include "retopo/editor/tools/select/select.h"

#include "retopo/editor/editor.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/number_edits.h"
#include "app/shared/translation.h"
#include "retopo/view/viewport.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace Retopo::Tools {

namespace {

const QString buttonStyle = QStringLiteral(
    "QToolButton{background:#272f30;border:1px solid #465252;border-radius:6px;}"
    "QToolButton:hover{background:#354142;border-color:#839590;}"
    "QToolButton:checked{background:#44381f;border-color:#b58c32;}"
    "QToolButton:pressed{background:#574722;}");

// The shape button's icon: amber strokes of the shape (0 Lasso, 1 Box, 2 Circle) on a dark tile.
QIcon shapeIcon(int shape)
{
    QIcon icon;
    for (int ratio = 1; ratio <= 3; ++ratio) {
        QPixmap pixmap(28 * ratio, 28 * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x1d, 0x23, 0x24));
        painter.drawRoundedRect(QRectF(1, 1, 26, 26), 5, 5);
        painter.setPen(QPen(QColor(0xe0, 0xa8, 0x3c), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        if (shape == 2) {
            painter.drawEllipse(QRectF(6, 6, 16, 16));
        } else if (shape == 1) {
            painter.drawRect(QRectF(6, 7, 16, 14));
        } else {
            QPainterPath path(QPointF(8, 18));
            path.cubicTo(2, 10, 12, 4, 19, 7);
            path.cubicTo(26, 10, 22, 19, 14, 19);
            path.cubicTo(10, 19, 9, 21, 10, 24);
            painter.drawPath(path);
        }
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The component button's icon (0 Vertices, 1 Edges, 2 Faces, 3 Loop) in the off and on states.
QIcon componentIcon(int component)
{
    QIcon icon;
    for (int on = 0; on < 2; ++on) {
        const QColor state(on ? "#ffe3a0" : "#b8c8c3");
        const QPen outline(QColor("#697d77"), 1.2);
        for (int ratio = 1; ratio <= 3; ++ratio) {
            QPixmap pixmap(24 * ratio, 24 * ratio);
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            const QPolygonF square({QPointF(5, 5), QPointF(19, 5), QPointF(19, 19), QPointF(5, 19)});
            if (component == 3) {
                painter.setPen(outline);
                painter.setBrush(Qt::NoBrush);
                painter.drawRoundedRect(QRectF(3, 5, 18, 14), 3, 3);
                painter.drawLine(QPointF(9, 5), QPointF(9, 19));
                painter.drawLine(QPointF(15, 5), QPointF(15, 19));
                painter.setPen(QPen(state, 2.2, Qt::SolidLine, Qt::RoundCap));
                painter.drawRoundedRect(QRectF(3, 9, 18, 6), 2, 2);
            } else if (component == 2) {
                painter.setPen(QPen(state, 1.5));
                painter.setBrush(QColor(on ? "#d6aa4f" : "#839e94"));
                painter.drawPolygon(square);
            } else {
                painter.setPen(outline);
                painter.setBrush(Qt::NoBrush);
                painter.drawPolygon(square);
                if (component == 0) {
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(state);
                    for (const QPointF& corner : square)
                        painter.drawEllipse(corner, 2.5, 2.5);
                } else {
                    painter.setPen(QPen(state, 2.7, Qt::SolidLine, Qt::RoundCap));
                    painter.drawLine(QPointF(5, 5), QPointF(19, 5));
                }
            }
            painter.end();
            icon.addPixmap(pixmap, QIcon::Normal, on ? QIcon::On : QIcon::Off);
        }
    }
    return icon;
}

void gridCell(QWidget* widget)
{
    QtUi::Grid::ensureManaged(widget);
    widget->setProperty("uiGridCell", true);
    widget->setProperty("uiGridSpanX", 2);
    widget->setProperty("uiGridSpanY", 2);
    widget->setFixedSize(36, 36);
    widget->setFocusPolicy(Qt::NoFocus);
}

} // namespace

void Select::initCircleSelection(QVBoxLayout* panelLayout)
{
    QWidget* parent = panelLayout->parentWidget();
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new QLabel(translateText(QStringLiteral("Selection")), parent));
    row->addStretch(1);
    auto* group = new QButtonGroup(parent);
    group->setExclusive(true);
    static const char* const shapeNames[] = {"Lasso", "Box", "Circle"};
    for (int id : {2, 0, 1}) {
        auto* button = new QToolButton(parent);
        button->setObjectName(QStringLiteral("retopoSelect") + QString::fromLatin1(shapeNames[id]));
        button->setCheckable(true);
        button->setChecked(editor.selectionShapeCombo->currentIndex() == id);
        gridCell(button);
        button->setIconSize(QSize(28, 28));
        button->setIcon(shapeIcon(id));
        button->setStyleSheet(buttonStyle);
        QtUi::AppLanguage::bind(button, [button, id] {
            const QString name = translateText(QString::fromLatin1(shapeNames[id]));
            button->setAccessibleName(translateText(QStringLiteral("Select %1")).arg(name));
            const QString hint =
                id == 2 ? QStringLiteral(" · LMB paints · Shift adds · RMB / Ctrl+LMB subtracts · Ctrl+wheel changes radius · Esc cancels")
                        : QStringLiteral(" · LMB drag selects · Shift adds · RMB click/drag subtracts");
            button->setToolTip(name + translateText(hint));
        });
        group->addButton(button, id);
        row->addWidget(button);
        QObject::connect(button, &QToolButton::clicked, &editor,
                         [this, id] { editor.selectionShapeCombo->setCurrentIndex(id); });
    }
    panelLayout->addLayout(row);

    circleRadiusRow = new QWidget(parent);
    auto* radiusLayout = new QHBoxLayout(circleRadiusRow);
    radiusLayout->setContentsMargins(0, 0, 0, 0);
    radiusLayout->addWidget(new QLabel(translateText(QStringLiteral("Circle radius")), circleRadiusRow));
    // The radius field is the editor's: the tool state and the inspector's mirror read it too.
    auto* radius = new QtUi::IntegerEdit(circleRadiusRow, viewport());
    editor.circleRadiusEdit = radius;
    QtUi::Grid::markField(radius, 2);
    radius->setObjectName(QStringLiteral("retopoSelectCircleRadius"));
    radius->setRange(5, 500);
    radius->setValue(20);
    radius->setSuffix(QStringLiteral(" px"));
    radius->setStyleSheet(QStringLiteral(
        "QSpinBox{background:#292e2f;color:#bec6c1;border:1px solid #383e3e;border-radius:5px;min-height:22px;"
        "padding:5px;padding-right:48px;}QSpinBox:focus{border:1px solid #414846;}"));
    radius->setToolTip(
        QStringLiteral("Wheel / [ / ] — radius · Shift+wheel — fine · works while holding LMB or RMB"));
    radiusLayout->addWidget(radius, 1);
    panelLayout->addWidget(circleRadiusRow);
    circleRadiusRow->setVisible(editor.selectionShapeCombo->currentIndex() == 2);

    QObject::connect(editor.selectionShapeCombo, &QComboBox::currentIndexChanged, &editor, [this, group](int shape) {
        endCircleStroke(false);
        editor.endSubtractDrag(false);
        circleWheelRemainder = 0;
        if (QAbstractButton* button = group->button(shape))
            button->setChecked(true);
        circleRadiusRow->setVisible(shape == 2 && !(editor.selectLoopCheck && editor.selectLoopCheck->isChecked()));
        if (editor.toolOptions)
            editor.toolOptions->adjustSize();
        editor.layoutToolPanels();
    });
    QObject::connect(radius, &QSpinBox::valueChanged, &editor, [this] {
        if (editor.circleStrokeActive)
            applyCircleStroke(pointerPosition, pointerPosition);
        viewport()->update();
    });
}

void Select::initSelectionComponentButtons(QHBoxLayout* row)
{
    QWidget* parent = row->parentWidget() ? row->parentWidget() : editor.selectPanel;
    row->addWidget(new QLabel(translateText(QStringLiteral("Components")), parent));
    row->addStretch(1);
    row->setSpacing(4);
    QCheckBox* sources[] = {editor.vertexModeCheck, editor.edgeModeCheck, editor.faceModeCheck,
                            editor.selectLoopCheck};
    static const char* const names[] = {"Vertices (1)", "Edges (2)", "Faces (3)", "Loop (4)"};
    for (int i = 0; i < 4; ++i) {
        QCheckBox* source = sources[i];
        if (!source)
            continue;
        auto* button = new QToolButton(parent);
        button->setObjectName(QStringLiteral("retopoComponent%1").arg(i));
        button->setCheckable(true);
        button->setChecked(source->isChecked());
        gridCell(button);
        button->setIconSize(QSize(24, 24));
        button->setIcon(componentIcon(i));
        button->setStyleSheet(buttonStyle);
        QtUi::AppLanguage::bind(button, [button, i] {
            const QString name = translateText(QString::fromLatin1(names[i]));
            button->setAccessibleName(name);
            button->setToolTip(i == 3 ? name + translateText(QStringLiteral(" · Click edge to select loop · Shift adds · RMB / Ctrl subtracts"))
                                      : name);
        });
        QObject::connect(button, &QToolButton::clicked, source, [source, button] {
            source->click();
            const QSignalBlocker blocker(button);
            button->setChecked(source->isChecked());
        });
        QObject::connect(source, &QAbstractButton::toggled, button, [button](bool on) {
            const QSignalBlocker blocker(button);
            button->setChecked(on);
        });
        row->addWidget(button);
    }
}

} // namespace Retopo::Tools
