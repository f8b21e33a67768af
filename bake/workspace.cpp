#include "bake/workspace.h"

#include "bake/model/result.h"

#include <QTimer>
#include <QtMath>

#include <stdexcept>

namespace Bake {

Workspace::Workspace(QWidget* parent)
    : QWidget(parent),
      liveBakeTimer(new QTimer(this))
{
    liveBakeTimer->setSingleShot(true);
}

Workspace::~Workspace() = default;

namespace {

[[noreturn]] void mapsUnavailable()
{
    throw std::runtime_error("Bake map inventory is not available in this build");
}

} // namespace

QJsonObject Workspace::mapsJson() const
{
    mapsUnavailable();
}

QString Workspace::mapSourceSignature() const
{
    mapsUnavailable();
}

void Workspace::paintHandoffReadiness() const
{
    mapsUnavailable();
}

Workspace::MapHandoff Workspace::exportReadiness(const MapRequest& request) const
{
    Q_UNUSED(request);
    mapsUnavailable();
}

void Workspace::stopWork()
{
    if (jobCancel)
        jobCancel->store(true);
}

QJsonObject Workspace::stateJson() const
{
    return {{QStringLiteral("active"), active},
            {QStringLiteral("busy"), jobRunning},
            {QStringLiteral("hasDocument"), document != nullptr},
            {QStringLiteral("status"), statusMessage}};
}

void Workspace::place(const QJsonObject& next, bool shownElsewhere)
{
    placement = next;
    const bool visible = shownElsewhere || (next.value(QStringLiteral("visible")).toBool()
                                            && !next.value(QStringLiteral("popupOpen")).toBool());
    const QRect area(qCeil(next.value(QStringLiteral("x")).toDouble()), qCeil(next.value(QStringLiteral("y")).toDouble()),
                     qFloor(next.value(QStringLiteral("width")).toDouble()),
                     qFloor(next.value(QStringLiteral("height")).toDouble()));
    if (visible && area.isValid() && parentWidget())
        setGeometry(area & parentWidget()->rect());
    if (viewport && viewport->parentWidget() == this)
        viewport->setGeometry(rect());
    setVisible(visible);
    if (viewport)
        viewport->setVisible(visible);
}

void Workspace::hideLab()
{
    if (viewport)
        viewport->hide();
    hide();
}

void Workspace::resetPreviewCaches()
{
    previewCache.clear();
}

void Workspace::refreshDisplayMaps()
{
    if (!viewport)
        return;
    const QHash<QString, QImage>& maps = partialMaps.isEmpty() ? bakedMaps : partialMaps;
    viewport->setDisplayedMap(viewport->mapName, maps.value(viewport->mapName));
}

void Workspace::refresh(bool full)
{
    Q_UNUSED(full);
    if (viewport)
        viewport->markDirty();
    if (onStateChanged)
        onStateChanged();
}

} // namespace Bake
