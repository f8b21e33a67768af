#include "uv/viewport_3d.h"

#include <QtMath>

UVViewport::UVViewport(QWidget* parent)
    : QWidget(parent)
{
}

bool UVViewport::applyCameraPose(const QtUi::CameraPose& pose)
{
    if (!pose.isValid())
        return false;
    camera = pose;
    update();
    return true;
}

void UVViewport::setInputExclusion(const QJsonObject& placement, double scale, bool show)
{
    inputPlacement = placement;
    const QRect rect(qCeil(placement.value(QStringLiteral("x")).toDouble() * scale),
                     qCeil(placement.value(QStringLiteral("y")).toDouble() * scale),
                     qFloor(placement.value(QStringLiteral("width")).toDouble() * scale),
                     qFloor(placement.value(QStringLiteral("height")).toDouble() * scale));
    if (rect.isValid())
        setGeometry(rect);
    setVisible(show);
}
