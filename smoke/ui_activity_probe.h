#pragma once

// Counts interface activity inside one window during a native smoke run: show, hide, child, polish,
// layout, enabled and style events per named region, paints, layout requests (per widget), enabled
// and stacking changes, and how regularly the event loop turns. Smoke checks read the snapshot to
// see that a step settled without needless relayouts or repaints.

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace UV {

class UiActivityProbe : public QObject
{
    Q_OBJECT
public:
    // Becomes a child of root and watches the application's events for root and its descendants.
    explicit UiActivityProbe(QWidget* root);
    ~UiActivityProbe() override;

    // Counts the named events of the object and its descendants under name, replacing an earlier
    // object of that name.
    void watch(const QString& name, QObject* object);

    // {domains, paints, enabledChanges, layoutRequests, stackingChanges, layoutTargets,
    //  eventLoopSamples, eventLoopMaxGapMs}
    QJsonObject snapshot() const;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sampleEventLoop();

    QHash<QString, QPointer<QObject>> regions;
    QJsonObject domains;
    QPointer<QWidget> root;
    quint32 paints = 0;
    quint32 enabledChanges = 0;
    quint32 layoutRequests = 0;
    quint32 stackingChanges = 0;
    quint32 eventLoopSamples = 0;
    QJsonObject layoutTargets;
    QTimer sampler;
    QElapsedTimer sinceTick;
    qint64 eventLoopMaxGap = 0;
};

} // namespace UV
