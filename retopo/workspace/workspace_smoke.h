#pragma once

// The workspace's built-in smoke check for automated runs: it drives the real workspace (loading,
// dropping files, the UV model exchange, a project save) and writes its verdict with its evidence into
// the smoke folder.

#include "geometry/cancel.h"
#include "geometry/object.h"

#include <QEvent>
#include <QJsonObject>
#include <QList>
#include <QPointF>
#include <QString>

#include <memory>

class QUrl;

namespace Retopo {

class Workspace;

class WorkspaceSmoke
{
public:
    explicit WorkspaceSmoke(Workspace& hub);

    // Runs the smoke check on the folder; a run ends with exactly one "browser-result.json" there.
    void start(const QString& directory);
    // The smoke check's first call in this process also runs the UV and drop checks.
    static inline bool smokeFirstCallDone = false;
    // The smoke check's input mesh: "input-path.txt" when it can be read, else "input.obj" of the
    // folder, loaded as a reference without up-axis conversion.
    static Result smokeInputJob(const QString& folder, const CancelFlag& cancel);
    // Sends one synthetic mouse event to the Retopo view (whole-pixel position, primary pointer).
    void smokeSendMouseEvent(QEvent::Type type, const QPointF& position, Qt::MouseButton button,
                             Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);

private:
    struct SmokeRun;
    friend struct WorkspaceSmokeProbe; // lets tests enter the main run after the regression stage
    void smokeRunner(const std::shared_ptr<SmokeRun>& run, const QString& error);
    void smokeTargetOverlayStep(const std::shared_ptr<SmokeRun>& run, Result& result);
    void smokeEditorRegression(const std::shared_ptr<SmokeRun>& run);
    // The regression stage's hand-over: the expected workspace document is taken now and the load
    // step starts on its 50 ms timer.
    void smokeStartLoad(const std::shared_ptr<SmokeRun>& run);
    void smokeLoadStep(const std::shared_ptr<SmokeRun>& run);
    void smokeCameraStep(const std::shared_ptr<SmokeRun>& run, Result& result);
    void writeWorkspaceSnapshot(const std::shared_ptr<SmokeRun>& run, const QJsonObject& reply, const QString& error);
    void smokeRestoreStep(const std::shared_ptr<SmokeRun>& run);
    void smokeUVProjectStep(const std::shared_ptr<SmokeRun>& run, const QJsonObject& reply, const QString& error);
    void smokeRenderStep(const std::shared_ptr<SmokeRun>& run);
    void startSmokeTimer(const std::shared_ptr<SmokeRun>& run, int intervalMs,
                         void (WorkspaceSmoke::*step)(const std::shared_ptr<SmokeRun>&));
    std::shared_ptr<SmokeRun> newSmokeRun(const QString& folder) const;
    void smokeProjectSaveStep(const std::shared_ptr<SmokeRun>& run, const QString& error);
    void smokeUVRestoredStep(const std::shared_ptr<SmokeRun>& run, const QString& error);
    void smokeUseUVStep(const std::shared_ptr<SmokeRun>& run);
    void smokeDropStep(const std::shared_ptr<SmokeRun>& run);
    void smokeSurfaceOpenedStep(const std::shared_ptr<SmokeRun>& run, const QString& error);
    void smokeSurfaceTestStep(const std::shared_ptr<SmokeRun>& run);
    void smokeWriteSurfaceResult(const std::shared_ptr<SmokeRun>& run, const QString& error);
    void stopSmokeTimer(const std::shared_ptr<SmokeRun>& run);
    // Offers the URLs to the Retopo view's centre as a drag (and, with `drop`, drops them); true when
    // the view took them with an action.
    bool smokeDrop(const QList<QUrl>& urls, bool drop);

    Workspace& hub;
};

} // namespace Retopo
