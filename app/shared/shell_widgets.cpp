#include "app/shared/shell_widgets.h"

#include "app/shared/inspector_grid.h"

#include <QPainter>

#include <array>
#include <utility>

namespace QtUi {

Toggle::Toggle(QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    Grid::markCell(this, 2);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void Toggle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.translate((width() - switchWidth) / 2.0, (height() - switchHeight) / 2.0);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.4);
    const bool on = isChecked();
    painter.setPen(QColor(on ? QStringLiteral("#579674") : QStringLiteral("#4a5850")));
    painter.setBrush(QColor(on ? QStringLiteral("#315b45") : QStringLiteral("#39463e")));
    painter.drawRoundedRect(QRectF(1, 3, 32, 16), 8, 8);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(on ? QStringLiteral("#8ae6ba") : QStringLiteral("#95a79b")));
    painter.drawEllipse(QPointF(on ? 24 : 10, 11), 5.5, 5.5);
}

QString semanticButtonStyle()
{
    return QStringLiteral(
        "QPushButton[semantic=\"positive\"]{color:#8ae6ba;background:#293e33;border:1px solid #42634f;}"
        "QPushButton[semantic=\"negative\"]{color:#efaaa2;background:#40302e;border:1px solid #704c47;}"
        "QPushButton[semantic=\"positive\"]:hover{border-color:#8ae6ba;}"
        "QPushButton[semantic=\"negative\"]:hover{border-color:#efaaa2;}"
        "QPushButton[semantic=\"positive\"]:checked{color:#142c20;background:#8ae6ba;border-color:#8ae6ba;"
        "font-weight:600;}"
        "QPushButton[semantic=\"negative\"]:checked{color:#351c19;background:#e99b91;border-color:#e99b91;"
        "font-weight:600;}");
}

std::optional<FixedParameterDescriptor> paintFixedLayoutSpec(const QString& id)
{
    static const std::array<std::pair<const char*, const char*>, 3> olderIds{{
        {"paint-inspector-brush-strength", "paint.parameter.brushStrength"},
        {"paint-inspector-brush-size", "paint.parameter.brushSize"},
        {"paint-inspector-brush-hardness", "paint.parameter.brushHardness"},
    }};
    for (const auto& [older, current] : olderIds) {
        if (id != QLatin1String(older))
            continue;
        for (const FixedParameterDescriptor& entry : fixedLayoutSpecFor(QStringLiteral("paint"))) {
            if (entry.key == QLatin1String(current))
                return entry;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace QtUi
