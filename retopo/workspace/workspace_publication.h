#pragma once

// What the workspace publishes to the window and to automation (its state, throttled during editor
// drags, and the operation overlay), where each lab's view sits, and where the keyboard focus goes
// once a lab is ready.

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QString>

class QTimer;
class QWidget;

namespace Retopo {

class Workspace;

class WorkspacePublication
{
public:
    explicit WorkspacePublication(Workspace& hub);

    void publish();
    // During editor drags an unchanged state is published at most once per interval.
    int throttleIntervalMs = 50;
    // Publishes with the complete scene state.
    void republish();
    // Publishes on the next turn of the event loop unless a modal dialog is open then.
    void schedulePublish();
    bool publishPending() const { return publishQueued; }
    QJsonObject lastPublishedState() const { return lastState; }
    void reportCommandFailure(const QString& title, const QString& message);
    void setNativePresentation(bool on);
    void scheduleLabFocus();
    void requestViewFocus();
    QJsonArray recentProjectsJson() const;

    // ---- Presentation ----
    void placeViewport(const QJsonObject& placement);
    void restoreRetopoPlacement();
    void restoreBakePlacement();
    void showPaintFull();
    void showSculptFull();
    // Placements last given to the Retopo, Bake and UV views.
    QJsonObject retopoPlacement;
    QJsonObject bakePlacement;
    QJsonObject uvPlacement;
    bool nativePresentation = true;
    // A view focus request waits for its view to show.
    bool viewFocusPending = false;

private:
    void presentationPass(const QString& active, bool preparing);
    void placeFullArea(const QString& active, bool preparing);
    void presentOverlay(bool preparing);
    QJsonObject buildState(const QString& active, bool preparing) const;

    Workspace& hub;
    QTimer* throttleTimer = nullptr;
    QElapsedTimer throttleClock;
    bool throttleArmed = false;
    QString throttledStatus;
    bool wasPreparing = false;
    bool labSwitchQueued = false;
    bool focusPending = false;
    bool retopoSceneSeen = false;
    bool bakeDocumentSeen = false;
    bool fullPublication = false;
    bool publishQueued = false;
    QJsonObject lastState;
    QJsonObject lastSceneSummary;
    QPointer<QWidget> overlayHost;
};

} // namespace Retopo
