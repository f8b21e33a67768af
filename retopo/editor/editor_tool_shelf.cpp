// The button rows of the tool settings (a checkable button per item of a hidden combo box), the two
// lasso-scope buttons, and the Select Lasso glyph of the shelf.

#include "retopo/editor/editor.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/translation.h"
#include "retopo/editor/tool_panel_parts.h"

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

} // namespace

namespace PanelParts {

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

} // namespace PanelParts

using namespace PanelParts;

QString settingsCheckBoxStyle()
{
    return QStringLiteral(
        "QCheckBox{color:#c3ceca;font:12px 'Segoe UI';background:transparent;border:0;spacing:8px;min-height:24px;}"
        "QCheckBox::indicator{width:14px;height:14px;border:1px solid #7e9187;border-radius:4px;background:#292e2f;"
        "image:none;}QCheckBox::indicator:checked{background:#83d9ae;border-color:#a4edc6;}QCheckBox::indicator:"
        "disabled{background:#303536;border-color:#4a5553;}");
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
