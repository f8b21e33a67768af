#pragma once

// The program's main window: the header, the header grip, the central stack with the home screen
// and the lab hub, the UV lab's objects and the automation objects the window owns.

#include "app/detached_lab_registry.h"
#include "app/shared/layout_snapshots.h"
#include "app/shared/window_presentation.h"
#include "app/shared/workspace_layout.h"
#include "ui/custom_menus.h"
#include "ui/portable_settings.h"
#include "uv/controller.h"

#include <QHash>
#include <QJsonObject>
#include <QMainWindow>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>

class QStackedWidget;

namespace QtUi {
class AppShell;
class HeaderRestoreGrip;
class HomeScreen;
class ProcessShade;
} // namespace QtUi
namespace Retopo {
class Workspace;
}
namespace UV {
class DocumentService;
class NativeWorkbench;
class Viewport2D;
class WorkspaceGateway;
} // namespace UV
namespace Automation {
class LocalConnection;
class OperationCoordinator;
} // namespace Automation

class Window : public QMainWindow
{
    Q_OBJECT
public:
    struct LabWindowResult
    {
        QString code; // empty on success
        QJsonObject data;
    };

    explicit Window(QWidget* parent = nullptr);
    ~Window() override;

protected:
    // Re-applies the dark caption after every event that may have changed the native window.
    bool event(QEvent* event) override;
    // Asks before closing over unsaved changes (Save, Discard, Cancel), then tells every job of the
    // labs to stop before the window goes.
    void closeEvent(QCloseEvent* event) override;
    QMessageBox::StandardButton askSaveBeforeClose();
    QMessageBox::StandardButton askDecision(const QString& title, const QString& text);
    // Saves the project (asking for a file when it has none) and closes once the save succeeded.
    void saveThenClose();

public:
    // The built-in shortcut document (scopes "shared", "bake", "retopo", "uv"), without the retired
    // Retopo "U" row; an empty object when the resource cannot be read.
    static QJsonObject defaultWorkspaceShortcuts();

    // "sculpt", "paint", "bake", "retopo" by the hub's active lab, in that order, else "uv".
    static QString currentLabId(const Retopo::Workspace* hub);
    QString currentLabId() const;

    // Hooks filled by start-up.
    std::function<QString()> activeLabHook;
    std::function<void()> shortcutRefreshHook;
    std::function<bool()> busyHook;
    std::function<QJsonObject()> uvShortcutStateHook;
    std::function<void()> closeFunctionMenuForRefresh;
    std::function<bool()> functionMenuOpen;
    std::function<void(const QJsonObject&)> uvDocumentChangedHook;
    std::function<void(const QString&)> servicePageOpener;
    std::function<void(const QString&)> settingsPageOpener;
    std::function<void()> keyMapOpener;

    // Whether the labs hold anything the user would lose by closing: an open project, a UV document, or
    // a lab document (Retopo scene, Bake, Paint or Sculpt document).
    bool hasOpenContent() const;
    // A close that nobody in front of the window asked for (a bridge peer, the launcher before an
    // update): refused, with a message on the status line, while the labs hold open content, so no
    // work is ever dropped unseen. Answers whether the window is now closing.
    bool closeOnOutsideRequest();

    // Window state.
    bool closingOnRequest = false;
    // The close after Save was chosen in the unsaved-changes question: it does not ask again.
    bool closeAfterSave = false;
    // Answers the Save / Discard / Cancel questions (closing over unsaved changes, New Project) instead
    // of the dialog when installed (tests); it is given the question's title.
    std::function<QMessageBox::StandardButton(const QString& title)> decisionHook;
    bool homeShown = true;
    bool uvStateKnown = false;     // the first UV "getState" reply has arrived
    bool uvStartFinished = false;  // the UV service reported the end of its start, successful or not
    bool uvBridge = false;         // started for a bridge session aimed at the UV lab
    bool uvDocumentLoaded = false;
    QJsonObject uvDocumentState;
    int shortcutSavesInFlight = 0;
    bool uvNativeGesture = false;
    bool uvNativePress = false;
    bool uvBrushStroke = false;
    bool uvModelPointer = false;
    bool uvRequestInFlight = false;
    bool uvGestureFlushInFlight = false;
    bool uvModelInputInFlight = false;
    QString pendingLabLeft;
    QString pendingLabEntered;
    bool uvInteractionDomains = true;
    QString aiProvider = QStringLiteral("responses");
    QString aiModel = QStringLiteral("gpt-6-luna");
    QString aiEndpoint; // the default provider's endpoint is chosen in the AI set-up
    QJsonObject hubState; // the last state the hub published
    // Project changes the hub has begun and not ended (token -> "open" or "save").
    QHash<quint64, QString> projectChanges;
    quint64 projectChangeCounter = 0;
    // A project change failed after the labs began to change: what they hold matches no file.
    bool documentStateUnknown = false;

    QtUi::WindowPresentation presentation;
    QtUi::DetachedLabRegistry labRegistry{this};
    QtUi::PortableSettings portableSettings;
    UV::Controller uvController;

    // Parts (owned by the window).
    QtUi::AppShell* header = nullptr;
    QtUi::HeaderRestoreGrip* headerGrip = nullptr;
    QStackedWidget* centralStack = nullptr;
    QtUi::HomeScreen* homeScreen = nullptr;
    Retopo::Workspace* labHub = nullptr;
    UV::DocumentService* uvService = nullptr;
    UV::WorkspaceGateway* uvGateway = nullptr;
    UV::Viewport2D* uvEditorView = nullptr;
    UV::NativeWorkbench* uvWorkbench = nullptr;
    QtUi::ProcessShade* processShade = nullptr;
    Automation::LocalConnection* localConnection = nullptr;
    Automation::OperationCoordinator* operationCoordinator = nullptr;
    QPointer<QWidget> lastFocusedUVView;

    // The window's layout record, custom-menu profile and layout snapshot store of a lab; null for
    // any other id.
    QtUi::WorkspaceLayout* laboratoryRecord(const QString& lab);
    QtUi::CustomMenus* functionProfile(const QString& lab);
    QtUi::LayoutSnapshots* laboratorySnapshotStore(const QString& lab);
    // The widget that hosts a lab in the window (for "uv" the UV presentation root), or null.
    QWidget* labStatusWidget(const QString& lab) const;

    // Registers the categories of the portable settings file.
    static void configurePortableSettings(Window& window);
    // Binds the hooks of the five layout snapshot stores.
    static void configureLayoutSnapshots(Window& window);

    // A UV workspace operation of the gateway ("capture", "restore", "clear", "importDocument",
    // "updateDocument", "sharedUpdate", "exportDocument", "sceneState", "exportRetopoScene"), sent to
    // the UV document service; the completion runs exactly once with the result or an error text.
    void nativeUVWorkspace(const QString& operation, const QJsonObject& parameters,
                           std::function<void(const QJsonObject& result, const QString& error)> completion);

    void closeHomeScreen();
    void openHomeProject(const QString& path);
    // New Project: over open content it asks whether to save first (Save, Discard, Cancel), refuses when
    // the project changed while it asked, and creates the empty project only after a successful save.
    void newHomeProject();
    void createNewProject();
    // What a question about the project must find unchanged when it is answered.
    QString projectChangeMark() const;
    void showProjectRefusal(const QString& text, const QString& detail = QString());
    void chooseHomeProject();
    // Pushes readiness, the running operation, the last error and the recent projects into the home page.
    void updateHomeOperationOverlay();
    void configureStatusLayouts();
    bool isUVBusy() const;

    // Sends the first UV "getState" once the UV service has finished starting; its reply makes the
    // UV start-up state known.
    void requestInitialUVState();

    // Routes a header or menu action; "laboratoryWindow" posts the lab window toggle.
    void openApplicationPage(const QString& action, const QString& lab = {});
    // Pushes the window's and the hub's state into the header.
    void refreshHeader();
    // Runs one command of the header.
    void headerCommand(const QString& command, const QJsonObject& arguments);
    // Shows a header refusal under the header; the text is kept for tests and the harness.
    void showHeaderMessage(const QString& text);
    QString lastHeaderMessage;
    // Moves a lab into a window of its own or back: {"lab", "detached", "expectedRevision"}.
    LabWindowResult changeLaboratoryWindow(const QJsonObject& request);
    QWidget* detachedLabWindow(const QString& lab) const;
    static QString labWindowBusyText(const QString& lab);
    static void toggleLabWindow(QPointer<Window> window, const QJsonObject& state, const QString& lab);

    // The first cell with that id in the active lab's custom menu, or an empty object.
    QJsonObject activeLabMenuCell(const QString& menuId, const QString& cellId) const;

    // Completes the preparation work as failed, or interrupted; nothing once the window is gone.
    static void endPreparationWork(QPointer<Window> window, const QString& workId, const QString& ownerKey,
                                   const QString& code, bool failed);

private:
    void applyPresentation(bool fullscreen, bool headerVisible);
    // Runs after a detached lab went back into the main window.
    void labReattached(const QString& lab);
    // Brings the main header and the headers of the lab windows in line after a lab left or returned.
    void refreshLabWindows();
    void handleUVServiceState(const QJsonObject& state);

    std::array<QtUi::WorkspaceLayout, 5> labLayouts;
    std::array<QtUi::CustomMenus, 5> functionProfiles;
    std::array<QtUi::LayoutSnapshots, 5> snapshotStores;
    bool restoreMaximized = true;
    QByteArray savedGeometry;
    bool initialUVStateWanted = false;
    bool initialUVStateSent = false;
    QMetaObject::Connection focusConnection;
};
