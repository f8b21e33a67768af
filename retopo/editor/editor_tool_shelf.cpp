// The button rows of the tool settings: the six create-method buttons with their icons, the two
// lasso-scope buttons, and the Select Lasso glyph of the shelf.

#include "retopo/editor/editor.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/translation.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolButton>

namespace Retopo {

namespace {

const char* const buttonRowStyle =
    "QToolButton{background:#272f30;border:1px solid #465252;border-radius:6px;}QToolButton:hover{background:"
    "#354142;border-color:#839590;}QToolButton:checked{background:#263f32;border-color:#67ab80;}"
    "QToolButton:pressed{background:#325541;}";

struct MethodRow {
    int index;
    const char* suffix;
    const char* tooltip;
};

// In button order; the digit in each tooltip is the key that picks the method.
const MethodRow methodRows[] = {
    {4, "Vertex", "Vertex (1) — place an independent vertex"},
    {3, "Edge", "Edge (2) — draw and connect edges"},
    {1, "Triangle", "Triangle (3) — continue with triangles"},
    {5, "Quad", "Quad (4) — extrude a quad"},
    {0, "TriQuad", "Tri / Quad (5) — build triangles and expand them to quads"},
    {2, "QuadPlus", "Quad+ (6) — reuse a connected corner to build a quad"},
};

// One 36 × 36 checkable grid button of a row that stands for a combo box item.
QToolButton* rowButton(QComboBox* combo, int index, const QString& name, const QIcon& icon)
{
    auto* button = new QToolButton(combo->parentWidget());
    button->setObjectName(name);
    button->setCheckable(true);
    button->setChecked(combo->currentIndex() == index);
    QtUi::Grid::ensureManaged(button);
    button->setProperty("uiGridCell", true);
    button->setProperty("uiGridSpanX", 2);
    button->setProperty("uiGridSpanY", 2);
    button->setFixedSize(36, 36);
    button->setIconSize(QSize(28, 28));
    button->setIcon(icon);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAccessibleName(combo->itemText(index));
    button->setStyleSheet(QString::fromLatin1(buttonRowStyle));
    return button;
}

QHBoxLayout* buttonRow()
{
    auto* row = new QHBoxLayout();
    row->setSpacing(4);
    row->addStretch(1);
    return row;
}

} // namespace

QString settingsCheckBoxStyle()
{
    return QStringLiteral(
        "QCheckBox{color:#c3ceca;font:12px 'Segoe UI';background:transparent;border:0;spacing:8px;min-height:24px;}"
        "QCheckBox::indicator{width:14px;height:14px;border:1px solid #7e9187;border-radius:4px;background:#292e2f;"
        "image:none;}QCheckBox::indicator:checked{background:#83d9ae;border-color:#a4edc6;}QCheckBox::indicator:"
        "disabled{background:#303536;border-color:#4a5553;}");
}

void Editor::buildCreateMethodButtons(QComboBox* combo, QBoxLayout* layout)
{
    if (!combo || !layout)
        return;
    QHBoxLayout* row = buttonRow();
    auto* group = new QButtonGroup(combo);
    group->setExclusive(true);
    for (const MethodRow& method : methodRows) {
        QToolButton* button = rowButton(combo, method.index,
                                        QStringLiteral("retopoCreateMethod") + QLatin1String(method.suffix),
                                        createMethodIcon(method.index));
        button->setToolTip(QString::fromUtf8(method.tooltip));
        group->addButton(button, method.index);
        row->addWidget(button);
        const int index = method.index;
        connect(button, &QToolButton::clicked, combo, [combo, index] { combo->setCurrentIndex(index); });
    }
    row->addStretch(1);
    layout->addLayout(row);
    auto* name = new QLabel(combo->currentText(), combo->parentWidget());
    name->setObjectName(QStringLiteral("retopoCreateMethodName"));
    name->setTextFormat(Qt::PlainText);
    name->setAlignment(Qt::AlignCenter);
    name->setStyleSheet(QStringLiteral("color:#80e6a5;"));
    layout->addWidget(name);
    connect(combo, &QComboBox::currentTextChanged, name, &QLabel::setText);
    connect(combo, &QComboBox::currentIndexChanged, group, [group](int index) {
        if (QAbstractButton* button = group->button(index))
            button->setChecked(true);
    });
}

QIcon Editor::createMethodIcon(int index)
{
    QIcon icon;
    for (int ratio = 1; ratio <= 3; ++ratio)
        for (const QIcon::State state : {QIcon::Off, QIcon::On}) {
            const bool on = state == QIcon::On;
            const QColor colour(on ? QStringLiteral("#80e6a5") : QStringLiteral("#b8c9c3"));
            QPixmap pixmap(28 * ratio, 28 * ratio);
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.setBrush(Qt::NoBrush);
            // A filled shape: its outline in the state colour over the shaded fill and corner dots.
            const auto shape = [&](const QPolygonF& polygon) {
                createMethodIconPolygon(polygon, colour, colour, on, painter);
                painter.drawPolygon(polygon);
            };
            const auto dot = [&](const QPointF& point) {
                painter.save();
                painter.setPen(Qt::NoPen);
                painter.setBrush(colour);
                painter.drawEllipse(point, 1.5, 1.5);
                painter.restore();
            };
            switch (index) {
            case 4:
                painter.save();
                painter.setBrush(colour);
                painter.drawEllipse(QPointF(14, 14), 3.6, 3.6);
                painter.restore();
                break;
            case 3:
                painter.drawLine(QLineF(6, 21, 22, 7));
                dot(QPointF(6, 21));
                dot(QPointF(22, 7));
                break;
            case 1: shape(QPolygonF({{14, 5}, {24, 23}, {4, 23}})); break;
            case 5: shape(QPolygonF({{6, 6}, {22, 6}, {22, 22}, {6, 22}})); break;
            case 0:
                shape(QPolygonF({{4, 4}, {15, 4}, {4, 15}}));
                shape(QPolygonF({{12, 12}, {24, 12}, {24, 24}, {12, 24}}));
                break;
            case 2:
                shape(QPolygonF({{5, 9}, {19, 9}, {19, 23}, {5, 23}}));
                painter.drawLine(QLineF(22, 3, 22, 9));
                painter.drawLine(QLineF(19, 6, 25, 6));
                break;
            default: break;
            }
            painter.end();
            for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Active, QIcon::Selected})
                icon.addPixmap(pixmap, mode, state);
        }
    return icon;
}

QButtonGroup* Editor::buildLassoScopeButtons(QComboBox* combo, QBoxLayout* layout)
{
    if (!combo || !layout)
        return nullptr;
    static const struct {
        const char* name;
        const char* tooltip;
    } scopes[] = {
        {"retopoLassoSurface", "Surface — keep or hide the surface inside the lasso"},
        {"retopoLassoConnected", "Connected — keep or hide whole connected mesh islands touched by the lasso"},
    };
    QHBoxLayout* row = buttonRow();
    auto* group = new QButtonGroup(combo);
    group->setExclusive(true);
    for (int i = 0; i < 2; ++i) {
        QToolButton* button = rowButton(combo, i, QLatin1String(scopes[i].name), lassoScopeIcon(i == 1));
        button->setToolTip(QString::fromUtf8(scopes[i].tooltip));
        group->addButton(button, i);
        row->addWidget(button);
        connect(button, &QToolButton::clicked, combo, [combo, i] { combo->setCurrentIndex(i); });
    }
    row->addStretch(1);
    layout->addLayout(row);
    connect(combo, &QComboBox::currentIndexChanged, group, [group](int index) {
        if (QAbstractButton* button = group->button(index))
            button->setChecked(true);
    });
    return group;
}

void Editor::paintLassoToolGlyph(QPainter& painter)
{
    const QColor colour = painter.pen().color();
    painter.save();
    QPen loop(colour, 1.6, Qt::DashLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(loop);
    painter.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(10, 20);
    path.cubicTo(0, 19, 1, 6, 5, 3);
    path.cubicTo(10, -1, 22, 3, 22, 10);
    path.cubicTo(22, 13, 20, 14, 18, 14);
    painter.drawPath(path);
    painter.setPen(QPen(colour, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(colour);
    painter.drawPolygon(QPolygonF({{11, 10}, {13, 23}, {16, 18}, {22, 16}}));
    painter.restore();
}

} // namespace Retopo
