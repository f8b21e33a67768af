#pragma once

// The hub of the 3D labs: it hosts the Retopo, Bake, Paint and Sculpt labs and the UV lab's
// presentation root, switches between them and publishes its state to the window. The labs
// themselves are not built yet, so every lab pointer may be null; the hub keeps the window's
// callbacks, its flags and its published state.

#include "bake/workspace.h"
#include "paint/workspace.h"
#include "retopo/bake_preview.h"
#include "retopo/native_workbench.h"
#include "retopo/viewport.h"
#include "sculpt/workspace.h"

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedLayout;

namespace Retopo {

class Workspace : public QWidget
{
    Q_OBJECT
public:
    explicit Workspace(QWidget* parent = nullptr);

    // Labs (each may be null).
    QPointer<Viewport> retopoViewport;
    QPointer<NativeWorkbench> retopoWorkbench;
    QPointer<Bake::Workspace> bake;
    QPointer<Paint::Workspace> paint;
    QPointer<Sculpt::Workspace> sculpt;
    // The UV lab's presentation root (hosts the UV workbench and views) and its 3D view.
    QWidget* uvPresentationRoot() const { return uvRoot; }
    QWidget* uvModelView() const { return uvView; }

    // Window callbacks.
    std::function<void(const QString& question, std::function<void(bool)> answer)> questionDialog;
    std::function<bool(const QString& lab)> labDetached;
    std::function<bool(const QString& lab)> labPredicate;
    std::function<void(const QString&)> retopoDetachedMessage;
    std::function<bool()> cameraMissing;
    std::function<QWidget*()> pointerTarget;
    std::function<void(const QJsonObject&)> uvSceneUpdate;
    std::function<void(const QJsonObject&)> stateListener; // each published state
    std::function<bool()> uvBusyGate;

    // Flags.
    bool showsRetopo = false;
    bool jobRunning = false;       // a background job runs
    bool saveRunning = false;      // a project save runs
    bool operationRunning = false; // a project operation (open, new, import) runs
    bool uvServiceAvailable = false;
    bool refreshPending = false;
    QString transferFolder;
    QString projectPath;

    QString activeLab() const { return lab; }
    QJsonObject lastPublishedState() const { return published; }
    bool publishPending() const { return pendingPublish; }
    bool isBusy() const { return jobRunning || saveRunning || operationRunning; }

    void publish();
    // Drops the cached published state and publishes it again.
    void republish();
    // Marks a publication as pending and publishes on the next turn when no modal dialog is open.
    void schedulePublish();
    void setUVServiceAvailable(bool available);
    void resetLabState();
    void switchLab(const QString& lab);
    void activate(bool reload);
    // Opening project files is not built yet: reports it on the hub's status line and to completion.
    void openTarvox(const QString& path, std::function<void(const QString& error)> completion, bool fromStart);
    // The built-in smoke check is not built yet: it reports itself unavailable in the log.
    void smoke(const QString& directory);

    QString statusMessage() const;

private:
    void showLab();

    QString lab = QStringLiteral("uv");
    QJsonObject published;
    bool pendingPublish = false;
    QWidget* uvRoot = nullptr;
    QWidget* uvView = nullptr;
    QWidget* unavailablePage = nullptr;
    QLabel* unavailableText = nullptr;
    QLabel* statusLine = nullptr;
    QStackedLayout* pages = nullptr;

    // ---- Automation of the Retopo view, its tools and its topology --------------------------------
    // The automation interface and the workspace's own panels read and change the Retopo view and
    // editor through these routines; each change names the revision token its caller last read.
public:
    // The view's camera, display options and size with a revision token, and whether it is busy and
    // ready. `error` (may be null) is cleared and receives the error code; the state is empty on an error.
    QJsonObject viewState(QString* error = nullptr);
    // Frames, orbits, picks a standard view or sets a display option; empty on success. `changed`
    // (may be null) tells whether the view's revision token changed.
    QString applyViewCommand(const QJsonObject& command, bool* changed = nullptr);
    // The editor's automation state with its revision token under "revision"; never fails.
    QJsonObject editorState();
    // Hands a tool command to the editor; empty on success.
    QString toolCommand(const QJsonObject& command);
    // Runs a topology operation on the active object; `result` (may be null) receives its result object.
    QString topologyCommand(const QJsonObject& command, QJsonObject* result = nullptr);
    // One page of the active object's topology; empty on failure, with the code in `error` (may be null).
    QJsonObject readTopology(const QJsonObject& request, QString* error = nullptr);

    // Minimal forms of the hub's shared state that these routines read; the hub's core and scene
    // model replace them with their full forms.
    QPointer<BakePreview> bakePreview;
    bool labPreparing = false; // a lab switch waits for its lab to be prepared
    QString pendingLab;        // the lab a prepared switch is heading for
    // The host's gate for starting an operation: a refusal text, empty to allow.
    std::function<QString(const QString& operation)> operationGate;
    // Asks the host's gate; a refusal becomes the status text, goes to `refusal` and is published.
    bool canStartOperation(const QString& operation, QString* refusal = nullptr, const QString& lab = {});
    // The lab shown now: "sculpt", "paint", "bake", "retopo" or "uv".
    QString currentLabId() const;
    // A counter that grows when the Retopo scene's geometry or up axis changes.
    quint64 sceneRevision();
    // The scene's identity with its revision token under "revision".
    QJsonObject sceneState();

private:
    // A job, a project operation or a lab preparation holds the workspace.
    bool automationOccupied() const;
    bool viewBusy();
    quint64 sceneRevisionCount = 0;
    quint64 sceneGeometryGeneration = ~quint64(0);
    int sceneUpAxis = -2;
    int sceneUpSign = 0;
};

} // namespace Retopo
