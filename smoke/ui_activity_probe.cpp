#include "smoke/ui_activity_probe.h"

#include <QCoreApplication>
#include <QEvent>

namespace UV {

namespace {

QString eventName(QEvent::Type type)
{
    switch (type) {
    case QEvent::Show:
        return QStringLiteral("show");
    case QEvent::Hide:
        return QStringLiteral("hide");
    case QEvent::ChildAdded:
        return QStringLiteral("childAdded");
    case QEvent::ChildRemoved:
        return QStringLiteral("childRemoved");
    case QEvent::PolishRequest:
        return QStringLiteral("polish");
    case QEvent::LayoutRequest:
        return QStringLiteral("layout");
    case QEvent::EnabledChange:
        return QStringLiteral("enabled");
    case QEvent::StyleChange:
        return QStringLiteral("style");
    default:
        return {};
    }
}

bool isSelfOrAncestor(const QObject* ancestor, const QObject* object)
{
    for (const QObject* at = object; at; at = at->parent()) {
        if (at == ancestor)
            return true;
    }
    return false;
}

} // namespace

UiActivityProbe::UiActivityProbe(QWidget* watchedRoot)
    : QObject(watchedRoot)
    , root(watchedRoot)
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    sinceTick.start();
    sampler.setInterval(16);
    connect(&sampler, &QTimer::timeout, this, &UiActivityProbe::sampleEventLoop);
    sampler.start();
}

UiActivityProbe::~UiActivityProbe()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

void UiActivityProbe::watch(const QString& name, QObject* object)
{
    regions.insert(name, QPointer<QObject>(object));
}

bool UiActivityProbe::eventFilter(QObject* watched, QEvent* event)
{
    if (!watched || !watched->isWidgetType() || !root || !isSelfOrAncestor(root.data(), watched))
        return false;
    const QString name = eventName(event->type());
    if (!name.isEmpty()) {
        for (auto region = regions.cbegin(); region != regions.cend(); ++region) {
            if (!region.value() || !isSelfOrAncestor(region.value().data(), watched))
                continue;
            QJsonObject counters = domains.value(region.key()).toObject();
            counters.insert(name, counters.value(name).toInt() + 1);
            domains.insert(region.key(), counters);
        }
    }
    switch (event->type()) {
    case QEvent::Paint:
        ++paints;
        break;
    case QEvent::EnabledChange:
        ++enabledChanges;
        break;
    case QEvent::LayoutRequest: {
        ++layoutRequests;
        const QString target = QString::fromLatin1(watched->metaObject()->className()) + QLatin1Char(':') + watched->objectName();
        layoutTargets.insert(target, layoutTargets.value(target).toInt() + 1);
        break;
    }
    case QEvent::ZOrderChange:
        ++stackingChanges;
        break;
    default:
        break;
    }
    return false;
}

void UiActivityProbe::sampleEventLoop()
{
    const qint64 gap = sinceTick.restart();
    eventLoopMaxGap = std::max(eventLoopMaxGap, gap);
    ++eventLoopSamples;
}

QJsonObject UiActivityProbe::snapshot() const
{
    return QJsonObject{{QStringLiteral("domains"), domains},
                       {QStringLiteral("paints"), qint64(paints)},
                       {QStringLiteral("enabledChanges"), qint64(enabledChanges)},
                       {QStringLiteral("layoutRequests"), qint64(layoutRequests)},
                       {QStringLiteral("stackingChanges"), qint64(stackingChanges)},
                       {QStringLiteral("layoutTargets"), layoutTargets},
                       {QStringLiteral("eventLoopSamples"), qint64(eventLoopSamples)},
                       {QStringLiteral("eventLoopMaxGapMs"), double(eventLoopMaxGap)}};
}

} // namespace UV
