#include "app/window.h"

#include "app/app_shell.h"
#include "app/detached_lab_host.h"
#include "app/home_screen.h"
#include "app/lab_layout_binding.h"
#include "app/process_shade.h"
#include "app/shared/feedback_actions.h"
#include "app/shared/revision.h"
#include "app/shared/translation.h"
#include "automation/local_connection.h"
#include "automation/operation_coordinator.h"
#include "bake/workspace.h"
#include "paint/workspace.h"
#include "retopo/editor/editor.h"
#include "retopo/inspector/native_workbench.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_actions.h"
#include "retopo/workspace/workspace_dialogs.h"
#include "retopo/workspace/workspace_projects.h"
#include "retopo/workspace/workspace_publication.h"
#include "retopo/workspace/workspace_scene.h"
#include "sculpt/workspace.h"
#include "services/web_service_process.h"
#include "ui/header_restore_grip.h"
#include "ui/shortcut_rules.h"
#include "ui/window_chrome.h"
#include "uv/document_service.h"
#include "uv/native_workbench.h"
#include "uv/viewport_2d.h"
#include "uv/viewport_3d.h"
#include "uv/workspace_gateway.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QPointer>
#include <QJsonArray>
#include <QMessageBox>
#include <QPainter>
#include <QRect>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

const std::array<QString, 5> labOrder{QStringLiteral("uv"), QStringLiteral("retopo"), QStringLiteral("bake"),
                                      QStringLiteral("paint"), QStringLiteral("sculpt")};

int labIndex(const QString& lab)
{
    for (size_t i = 0; i < labOrder.size(); ++i) {
        if (labOrder[i] == lab)
            return int(i);
    }
    return -1;
}

QString detachedRectKey(const QString& lab)
{
    return QStringLiteral("ui/detachedLaboratoryWindows/v1/") + lab + QStringLiteral("/normalRect");
}

struct UVWorkspaceOperation
{
    const char* operation;
    const char* method;
    bool changesDocument;
};

constexpr UVWorkspaceOperation uvWorkspaceOperations[] = {
    {"capture", "exportProject", false},
    {"restore", "loadProject", true},
    {"clear", "clear", true},
    {"importDocument", "loadMeshDocument", true},
    {"updateDocument", "updateMeshDocument", true},
    {"sharedUpdate", "sharedUVUpdate", false},
    {"exportDocument", "exportMeshDocument", false},
    {"sceneState", "sceneState", false},
    {"exportRetopoScene", "retopoScene", false},
};

// The service parameters of a workspace operation.
QJsonObject uvWorkspaceParameters(const QString& operation, const QJsonObject& parameters)
{
    auto copy = [&parameters](QJsonObject& to, const char* from, const char* as = nullptr) {
        const QString key = QString::fromLatin1(from);
        if (parameters.contains(key))
            to.insert(as ? QString::fromLatin1(as) : key, parameters.value(key));
    };
    QJsonObject sent;
    if (operation == QLatin1String("importDocument")) {
        copy(sent, "document");
        copy(sent, "compact");
        if (parameters.value(QStringLiteral("discardStaleShapeConstraints")).toBool())
            sent.insert(QStringLiteral("discardStaleShapeConstraints"), true);
    } else if (operation == QLatin1String("updateDocument")) {
        copy(sent, parameters.contains(QStringLiteral("patch")) ? "patch" : "document");
        copy(sent, "expectedRevision", "revision");
        if (parameters.value(QStringLiteral("preserveSceneSelection")).toBool())
            sent.insert(QStringLiteral("preserveSceneSelection"), true);
    } else if (operation == QLatin1String("restore")) {
        copy(sent, "envelope", "project");
    } else if (operation == QLatin1String("sharedUpdate")) {
        copy(sent, "token");
    } else {
        sent = parameters;
    }
    return sent;
}

} // namespace

Window::Window(QWidget* parent)
    : QMainWindow(parent)
{
    // What the user did recently goes with their feedback.
    auto* feedback = new QtUi::FeedbackActions(this);
    feedback->currentLab = [this] { return currentLabId(); };

    // Presentation, lab interface records and custom-menu profiles.
    presentation = QtUi::WindowPresentation::fromSettings();
    for (size_t i = 0; i < labOrder.size(); ++i) {
        labLayouts[i] = QtUi::WorkspaceLayout::load(labOrder[i]);
        functionProfiles[i].lab = labOrder[i];
        snapshotStores[i].lab = labOrder[i];
    }
    uvInteractionDomains = qEnvironmentVariable("TARVOX_UV_INTERACTION_DOMAINS") != QLatin1String("0");

    // Central widget, header and header grip.
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header = new QtUi::AppShell(central);
    layout->addWidget(header);
    headerGrip = new QtUi::HeaderRestoreGrip(central);
    headerGrip->setObjectName(QStringLiteral("windowHeaderGrip"));
    headerGrip->setFixedHeight(12);
    headerGrip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    headerGrip->setFocusPolicy(Qt::NoFocus);
    headerGrip->setAccessibleName(QStringLiteral("Application header grip (F12)"));
    headerGrip->setToolTip(QStringLiteral("Drag up to hide the application header; drag down or click to restore (F12)"));
    layout->addWidget(headerGrip);

    presentation.applyCallback = [this](bool fullscreen, bool headerVisible) { applyPresentation(fullscreen, headerVisible); };
    headerGrip->onDragged = [this](bool visible) {
        QJsonObject change = QtUi::windowPresentationState(presentation);
        change.insert(QStringLiteral("expectedRevision"), change.take(QStringLiteral("revision")));
        change.insert(QStringLiteral("headerVisible"), visible);
        QtUi::WindowPresentation::apply(presentation, change);
    };
    connect(headerGrip, &QtUi::HeaderRestoreGrip::clicked, this, [this] {
        if (headerGrip->onDragged)
            headerGrip->onDragged(true);
    });

    // Central stack: the home screen first, then the lab hub.
    centralStack = new QStackedWidget(central);
    layout->addWidget(centralStack, 1);
    // The page's background starts under the 12 px header grip so that the two read as one surface.
    homeScreen = new QtUi::HomeScreen(centralStack, 12);
    centralStack->addWidget(homeScreen);
    // Over the home page the grip continues the home background instead of its own fill.
    headerGrip->backgroundCheck = [this] {
        if (!homeShown || !homeScreen)
            return false;
        QPainter painter(headerGrip);
        homeScreen->paintBackground(painter, 0);
        return true;
    };
    homeScreen->onResized = [this] {
        if (headerGrip)
            headerGrip->update();
    };
    labHub = new Retopo::Workspace(centralStack);
    centralStack->addWidget(labHub);
    // The editor operations the Retopo editor offers so far; the others stay unavailable.
    labHub->actions->editorOperationHook = [hub = QPointer<Retopo::Workspace>(labHub)](const QString& operation,
                                                                                       const QJsonObject& arguments) {
        Retopo::Editor* editor = hub && hub->viewport ? hub->viewport->editor.data() : nullptr;
        if (editor && operation == QLatin1String("applySymmetryTopology"))
            return editor->applySymmetryTopology(arguments.value(QLatin1String("deleteOpposite")).toBool());
        return QString::fromLatin1(Retopo::WorkspaceActions::editorToolsUnavailable);
    };
    setCentralWidget(central);

    // Detached-lab registry: the remembered rectangles of lab windows and the return of a lab.
    labRegistry.storedNormalRect = [](const QString& lab) {
        if (labIndex(lab) < 0)
            return QRect();
        QSettings settings;
        settings.setFallbacksEnabled(false);
        return settings.value(detachedRectKey(lab)).toRect();
    };
    labRegistry.storeNormalRect = [](const QString& lab, const QRect& rect) {
        if (labIndex(lab) < 0 || !QtUi::isValidRect(rect))
            return;
        QSettings settings;
        settings.setFallbacksEnabled(false);
        if (settings.value(detachedRectKey(lab)).toRect() == rect)
            return;
        settings.setValue(detachedRectKey(lab), rect);
        settings.sync();
    };
    labRegistry.onReturned = [this](const QString& lab) {
        if (labHub)
            labReattached(lab);
        refreshLabWindows();
    };
    // The new window is recorded only after this hook, so its header is brought in line afterwards.
    labRegistry.onDetached = [this](const QString&) {
        QTimer::singleShot(0, this, [this] { refreshLabWindows(); });
    };

    // Lab hub callbacks.
    labHub->retopoDetachedHook = [this] { return detachedLabWindow(QStringLiteral("retopo")) != nullptr; };
    labHub->bakeDetachedHook = [this] { return detachedLabWindow(QStringLiteral("bake")) != nullptr; };
    labHub->paintDetachedHook = [this] { return detachedLabWindow(QStringLiteral("paint")) != nullptr; };
    labHub->sculptDetachedHook = [this] { return detachedLabWindow(QStringLiteral("sculpt")) != nullptr; };
    labHub->uvDetachedHook = [this] { return detachedLabWindow(QStringLiteral("uv")) != nullptr; };
    labHub->uvBusyQuery = [this] { return isUVBusy(); };
    labHub->labDetachedQuery = [this](const QString& lab) {
        if (!pendingLabEntered.isEmpty() && lab == pendingLabEntered)
            return true;
        return (lab == QLatin1String("uv") || lab == QLatin1String("bake") || lab == QLatin1String("paint"))
            && lab == pendingLabLeft;
    };
    // The UV lab's view that takes the keyboard: the last focused one, else the editor view.
    labHub->uvView = [this]() -> QWidget* {
        if (lastFocusedUVView && lastFocusedUVView->isVisible())
            return lastFocusedUVView;
        if (uvEditorView && uvEditorView->isVisible())
            return uvEditorView;
        return nullptr;
    };
    labHub->statePublishedHook = [this](const QJsonObject& state) {
        hubState = state;
        refreshHeader();
        updateHomeOperationOverlay();
    };
    header->setHomeVisible(true);
    header->commandHandler = [this](const QString& command, const QJsonObject& arguments) {
        headerCommand(command, arguments);
    };
    header->messageHandler = [this](const QString& text) { showHeaderMessage(text); };
    refreshHeader();
    // The window's side of a project change: an accepted open takes the user from the home page to
    // the labs; a change that failed after the labs began to change leaves the document undetermined.
    labHub->projects->projectChangeBegin = [this](const QString& operation) {
        const quint64 token = ++projectChangeCounter;
        projectChanges.insert(token, operation);
        return token;
    };
    labHub->projects->projectChangeEnd = [this](quint64 token, const QString& outcome) {
        const QString operation = projectChanges.take(token);
        if (outcome == QLatin1String("success"))
            documentStateUnknown = false;
        else if (outcome != QLatin1String("beforeApply"))
            documentStateUnknown = true;
        if (outcome == QLatin1String("success") && operation == QLatin1String("open") && homeShown)
            closeHomeScreen();
        refreshHeader();
    };
    homeScreen->onNewProject = [this] { newHomeProject(); };
    homeScreen->onOpenProject = [this] { chooseHomeProject(); };
    homeScreen->onOpenProjectFile = [this](const QString& path) { openHomeProject(path); };
    updateHomeOperationOverlay();

    // UV document service, automation objects and the UV gateway.
    uvService = new UV::DocumentService(this);
    localConnection = new Automation::LocalConnection(this);
    operationCoordinator = new Automation::OperationCoordinator(this);
    uvGateway = new UV::WorkspaceGateway(this);
    uvGateway->requestHandler = [this](const QString& operation, const QJsonObject& parameters,
                                       UV::WorkspaceGateway::Reply reply, int) {
        nativeUVWorkspace(operation, parameters, std::move(reply));
    };
    labHub->uvGateway = uvGateway;

    // The UV service program: the test service of a native smoke run, else the installed one.
    const QString programFolder = QCoreApplication::applicationDirPath();
    QString script = programFolder + QStringLiteral("/uv-service/tools/uv-document-service.cjs");
    if (QCoreApplication::arguments().contains(QStringLiteral("--native-smoke-script"))) {
        const QString testService = qEnvironmentVariable("TARVOX_UV_TEST_SERVICE");
        if (!testService.isEmpty())
            script = testService;
    }
    uvService->stateListener = [this](const QJsonObject& state) { handleUVServiceState(state); };
    uvService->start(QtUi::WebServiceProcess::findNode(programFolder), QFileInfo(script).absoluteFilePath());

    // UV editor view and the last focused UV view.
    uvEditorView = new UV::Viewport2D(labHub->uvPresentationRoot);
    uvEditorView->hide();
    focusConnection = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && (now == uvEditorView || (labHub && now == labHub->uvViewport)))
            lastFocusedUVView = now;
    });
    processShade = new QtUi::ProcessShade(this);

    // UV workbench.
    uvWorkbench = new UV::NativeWorkbench(labHub->uvPresentationRoot);
    auto* uvRootLayout = new QVBoxLayout(labHub->uvPresentationRoot);
    uvRootLayout->setContentsMargins(0, 0, 0, 0);
    uvRootLayout->addWidget(uvWorkbench);

    configureStatusLayouts();
    uvWorkbench->hide();

    resize(1440, 950);
    setWindowTitle(QStringLiteral("Tarvox 3D Studio"));
}

bool Window::event(QEvent* event)
{
    const QEvent::Type type = event->type();
    const bool result = QMainWindow::event(event);
    QtUi::applyDarkTitleBar(this, type);
    return result;
}

void Window::closeEvent(QCloseEvent* event)
{
    // A close the user started must not drop work the project file does not hold. Closes asked for
    // by the program's own services (smoke runs, outside close requests, which refuse open content
    // themselves) and the close after a requested save do not ask.
    if (!closingOnRequest && !closeAfterSave && labHub && labHub->projects->hasUnsavedChanges()) {
        const QMessageBox::StandardButton choice = askSaveBeforeClose();
        if (choice != QMessageBox::Discard) {
            event->ignore();
            if (choice == QMessageBox::Save)
                saveThenClose();
            return;
        }
    }
    closeAfterSave = false;
    if (labHub)
        labHub->stopAllWork();
    QMainWindow::closeEvent(event);
}

QMessageBox::StandardButton Window::askDecision(const QString& title, const QString& text)
{
    if (decisionHook)
        return decisionHook(title);
    QMessageBox question(QMessageBox::Warning, title, text, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                         this);
    question.setDefaultButton(QMessageBox::Save);
    question.setEscapeButton(QMessageBox::Cancel);
    const int answer = question.exec();
    return answer == QMessageBox::Save || answer == QMessageBox::Discard ? QMessageBox::StandardButton(answer)
                                                                         : QMessageBox::Cancel;
}

QMessageBox::StandardButton Window::askSaveBeforeClose()
{
    return askDecision(QtUi::AppLanguage::translate(QStringLiteral("shell.Unsaved changes"), QStringLiteral("Unsaved changes")),
                       QtUi::AppLanguage::translate(QStringLiteral("shell.Save changes to the current project before closing?"),
                                                    QStringLiteral("Save changes to the current project before closing?")));
}

void Window::saveThenClose()
{
    QPointer<Window> self(this);
    labHub->projects->save([self](const QString& error) {
        if (!self)
            return;
        if (!error.isEmpty()) {
            // A canceled file dialog keeps the program open without a word; a failed save says why.
            if (error != QLatin1String("Save canceled"))
                self->showHeaderMessage(QtUi::AppLanguage::translate(QStringLiteral("shell.The project was not saved: "),
                                                                     QStringLiteral("The project was not saved: "))
                                        + error);
            return;
        }
        // The save's completion runs inside the job's finish; close once that has returned.
        QTimer::singleShot(0, self.data(), [self] {
            if (!self)
                return;
            self->closeAfterSave = true;
            if (!self->close())
                self->closeAfterSave = false;
        });
    });
}

Window::~Window()
{
    // The feedback filter asks this window for its lab; it must stop before the window's parts go.
    delete findChild<QtUi::FeedbackActions*>(QString(), Qt::FindDirectChildrenOnly);
    if (localConnection) {
        localConnection->closeAll();
        delete localConnection;
        localConnection = nullptr;
    }
    delete operationCoordinator;
    operationCoordinator = nullptr;

    if (labHub) {
        labHub->retopoDetachedHook = {};
        labHub->bakeDetachedHook = {};
        labHub->paintDetachedHook = {};
        labHub->sculptDetachedHook = {};
        labHub->uvDetachedHook = {};
        labHub->uvBusyQuery = {};
        labHub->labDetachedQuery = {};
        labHub->uvView = {};
        labHub->statePublishedHook = {};
        labHub->projects->projectChangeBegin = {};
        labHub->projects->projectChangeEnd = {};
        labHub->uvGateway = nullptr;
    }
    disconnect(focusConnection);
    // Lab windows remember where they were before their labs come home for good.
    labRegistry.storeNormalRects();
    labRegistry.onReturned = {};
    labRegistry.onDetached = {};
    labRegistry.storedNormalRect = {};
    labRegistry.storeNormalRect = {};
    labRegistry.reattachAll();
    if (uvGateway)
        uvGateway->requestHandler = {};

    closingOnRequest = true;
    uvStateKnown = false;

    activeLabHook = {};
    shortcutRefreshHook = {};
    busyHook = {};
    uvShortcutStateHook = {};
    closeFunctionMenuForRefresh = {};
    functionMenuOpen = {};
    uvDocumentChangedHook = {};
    servicePageOpener = {};
    settingsPageOpener = {};
    keyMapOpener = {};
    presentation.applyCallback = {};
    for (QtUi::WorkspaceLayout& layout : labLayouts) {
        layout.statusHook = {};
        layout.interfaceHook = {};
        layout.availabilityHook = {};
    }
    if (homeScreen) {
        homeScreen->onNewProject = {};
        homeScreen->onOpenProject = {};
        homeScreen->onOpenProjectFile = {};
        homeScreen->onResized = {};
    }
    if (header) {
        header->commandHandler = {};
        header->messageHandler = {};
        header->bridgeSendHandler = {};
    }
    if (headerGrip) {
        headerGrip->backgroundCheck = {};
        headerGrip->onDragged = {};
    }

    if (uvService) {
        uvService->stateListener = {};
        delete uvService;
        uvService = nullptr;
    }
    delete takeCentralWidget();
    header = nullptr;
    headerGrip = nullptr;
    centralStack = nullptr;
    homeScreen = nullptr;
    labHub = nullptr;
    uvEditorView = nullptr;
    uvWorkbench = nullptr;
}

QJsonObject Window::defaultWorkspaceShortcuts()
{
    return QtUi::defaultWorkspaceShortcuts();
}

QString Window::currentLabId(const Retopo::Workspace* hub)
{
    return hub ? hub->currentLabId() : QStringLiteral("uv");
}

QString Window::currentLabId() const
{
    return currentLabId(labHub);
}

QtUi::WorkspaceLayout* Window::laboratoryRecord(const QString& lab)
{
    const int index = labIndex(lab);
    return index < 0 ? nullptr : &labLayouts[size_t(index)];
}

QtUi::CustomMenus* Window::functionProfile(const QString& lab)
{
    const int index = labIndex(lab);
    return index < 0 ? nullptr : &functionProfiles[size_t(index)];
}

void Window::refreshHeader()
{
    if (!header)
        return;
    // Project saving and the UV document's export join this as their owners publish them; until
    // then the header offers only what the window can do.
    header->setShellState(QJsonObject{{QStringLiteral("ready"), labHub != nullptr},
                                      {QStringLiteral("busy"), labHub && labHub->isBusy()},
                                      {QStringLiteral("transientBusy"), false},
                                      {QStringLiteral("uvAvailable"), hubState.value(QStringLiteral("uvServiceAvailable")).toBool(true)},
                                      {QStringLiteral("hasUV"), false},
                                      {QStringLiteral("canSave"), labHub != nullptr}});
    QJsonObject workspace = hubState;
    header->setRecentProjects(workspace);
}

void Window::headerCommand(const QString& command, const QJsonObject& arguments)
{
    if (command == QLatin1String("activate")) {
        const QString lab = arguments.value(QStringLiteral("tab")).toString();
        if (labIndex(lab) < 0 || !labHub)
            return;
        if (homeShown)
            closeHomeScreen();
        // The hub refuses labs it cannot show yet and labs its gates hold back; say so.
        if (!labHub->switchLab(lab))
            showHeaderMessage(QtUi::AppLanguage::translate(QStringLiteral("shell.This command is unavailable."),
                                                           QStringLiteral("This command is unavailable.")));
        return;
    }
    if (command == QLatin1String("openRecent")) {
        openHomeProject(arguments.value(QStringLiteral("path")).toString());
        return;
    }
    if (command == QLatin1String("newProject")) {
        newHomeProject();
        return;
    }
    // The File menu's UV mesh import asks for its file itself: the menu passes no path.
    if (command == QLatin1String("importUV") && labHub) {
        labHub->action(QStringLiteral("fileImportUV"), {}, nullptr);
        return;
    }
    // The File menu's project, import and export commands belong to the hub, which applies its own
    // gates; a command it does not know is said to be unavailable.
    static const QStringList hubCommands{QStringLiteral("open"),           QStringLiteral("saveProject"),
                                         QStringLiteral("saveAs"),         QStringLiteral("fileImportRetopo"),
                                         QStringLiteral("fileImportBake"), QStringLiteral("fileExportRetopo"),
                                         QStringLiteral("fileExportUV"),   QStringLiteral("clearRecent")};
    if (hubCommands.contains(command) && labHub) {
        const std::size_t objectsBefore = labHub->viewport ? labHub->viewport->objects.size() : 0;
        const bool wasBusy = labHub->isBusy();
        if (labHub->action(command, arguments, nullptr)) {
            // A High imported from the home page must show where it lands: without this the user stays
            // on the home page (and the dialog's Enter could reach its focused New project button).
            const bool importStarted = command == QLatin1String("fileImportRetopo")
                && ((!wasBusy && labHub->isBusy())
                    || (labHub->viewport && labHub->viewport->objects.size() != objectsBefore));
            if (importStarted && homeShown) {
                closeHomeScreen();
                labHub->switchLab(QStringLiteral("retopo"));
            }
            return;
        }
    }
    if (command == QLatin1String("laboratoryWindow")) {
        openApplicationPage(command);
        return;
    }
    if (command == QLatin1String("settings") && settingsPageOpener) {
        settingsPageOpener(QString());
        return;
    }
    static const QStringList servicePages{QStringLiteral("updates"), QStringLiteral("donate"),
                                          QStringLiteral("feedback"), QStringLiteral("community")};
    if (servicePages.contains(command) && servicePageOpener) {
        servicePageOpener(command);
        return;
    }
    // The project commands are not wired to the hub yet: say so rather than pretend they ran.
    showHeaderMessage(QtUi::AppLanguage::translate(QStringLiteral("shell.This command is unavailable."),
                                                   QStringLiteral("This command is unavailable.")));
}

void Window::showHeaderMessage(const QString& text)
{
    lastHeaderMessage = text;
    if (header && header->isVisible())
        QToolTip::showText(header->mapToGlobal(QPoint(24, header->height())), text, header);
}

bool Window::hasOpenContent() const
{
    if (uvDocumentLoaded)
        return true;
    if (!labHub)
        return false;
    // The Paint and Sculpt labs hold no documents yet.
    return !labHub->projects->projectPath.isEmpty() || (labHub->viewport && !labHub->viewport->objects.empty())
        || (labHub->bakeWorkspace && labHub->bakeWorkspace->document);
}

bool Window::closeOnOutsideRequest()
{
    if (hasOpenContent()) {
        showHeaderMessage(QtUi::AppLanguage::translate(
            QStringLiteral("shell.Close request refused: the open project has work that would be lost. Save or close it first."),
            QStringLiteral("Close request refused: the open project has work that would be lost. Save or close it first.")));
        return false;
    }
    closingOnRequest = true;
    const bool closed = close();
    if (!closed)
        closingOnRequest = false;
    return closed;
}

void Window::closeHomeScreen()
{
    homeShown = false;
    if (centralStack && labHub)
        centralStack->setCurrentWidget(labHub);
    if (header)
        header->setHomeVisible(false);
    if (headerGrip)
        headerGrip->update();
    if (labHub)
        labHub->publication->schedulePublish();
}

void Window::updateHomeOperationOverlay()
{
    if (!homeScreen)
        return;
    const bool recovering = operationCoordinator && operationCoordinator->recoveryRequired();
    homeScreen->setReady(labHub && !recovering);
    const bool busy = labHub && labHub->isBusy();
    homeScreen->setBusy(busy, busy ? QtUi::AppLanguage::translate(QStringLiteral("home.Finish the current operation first."),
                                                                  QStringLiteral("Finish the current operation first."))
                                   : QString());
    homeScreen->setRecentProjects(hubState.value(QStringLiteral("recentProjects")).toArray());
}

QString Window::projectChangeMark() const
{
    if (!labHub)
        return QString();
    return QString::number(labHub->scene->revision()) + QLatin1Char(':')
        + QString::number(labHub->bakeDocumentGeneration()) + QLatin1Char(':') + labHub->projects->projectPath
        + QLatin1Char(':') + (labHub->isBusy() ? QLatin1Char('b') : QLatin1Char('-'));
}

void Window::showProjectRefusal(const QString& text, const QString& detail)
{
    const QString shown = QtUi::AppLanguage::translate(QStringLiteral("project.") + text, text) + detail;
    if (uvWorkbench)
        uvWorkbench->setStatusMessage(shown);
    showHeaderMessage(shown);
}

void Window::newHomeProject()
{
    if (!labHub || labHub->isBusy() || QApplication::activeModalWidget())
        return;
    if (operationCoordinator && operationCoordinator->recoveryRequired()) {
        showProjectRefusal(QStringLiteral("Resolve project recovery before creating a new project."));
        return;
    }
    if (homeScreen)
        homeScreen->setError(QString());
    // Nothing open, nothing to save.
    if (!hasOpenContent()) {
        createNewProject();
        return;
    }
    QPointer<Window> self(this);
    const QString before = projectChangeMark();
    const QMessageBox::StandardButton choice =
        askDecision(QtUi::AppLanguage::translate(QStringLiteral("project.New Project"), QStringLiteral("New Project")),
                    QtUi::AppLanguage::translate(QStringLiteral("project.Save the current project before creating a new one?"),
                                                 QStringLiteral("Save the current project before creating a new one?")));
    if (!self || choice == QMessageBox::Cancel)
        return;
    if (projectChangeMark() != before) {
        showProjectRefusal(QStringLiteral("Project changed while the dialog was open. Please try New Project again."));
        return;
    }
    if (choice == QMessageBox::Discard) {
        createNewProject();
        return;
    }
    // After an open that failed half-way the project path no longer names what the labs hold.
    QString path = labHub->projects->saveAsRequired ? QString() : labHub->projects->projectPath;
    if (path.isEmpty()) {
        path = labHub->projects->chooseProjectSavePath(this);
        if (!self || path.isEmpty())
            return;
    }
    if (projectChangeMark() != before) {
        showProjectRefusal(QStringLiteral("Project changed while choosing a save path. Please try again."));
        return;
    }
    labHub->projects->saveTarvox(
        path,
        [self](const QString& error) {
            if (!self)
                return;
            if (error.isEmpty())
                self->createNewProject();
            else
                self->showProjectRefusal(QStringLiteral("Current project kept: save failed. "), error);
        },
        true, false);
}

void Window::createNewProject()
{
    if (!labHub)
        return;
    QPointer<Window> self(this);
    labHub->projects->newProject([self](const QString& error) {
        if (self && !error.isEmpty() && self->homeScreen)
            self->homeScreen->setError(error);
    });
}

void Window::chooseHomeProject()
{
    if (!labHub)
        return;
    const QString path = labHub->dialogs->askOpenFile(
        this, QtUi::AppLanguage::translate(QStringLiteral("home.Open Project"), QStringLiteral("Open Project")),
        QString(),
        QtUi::AppLanguage::translate(QStringLiteral("home.Tarvox projects"), QStringLiteral("Tarvox projects"))
            + QStringLiteral(" (*.tarvox)"));
    if (!path.isEmpty())
        openHomeProject(path);
}

void Window::openHomeProject(const QString& path)
{
    const QFileInfo file(path);
    if (!file.isFile() || !file.isReadable()) {
        if (homeScreen)
            homeScreen->setError(QtUi::AppLanguage::translate(QStringLiteral("home.The project file is not available."),
                                                              QStringLiteral("The project file is not available.")));
        return;
    }
    if (!labHub)
        return;
    if (homeScreen)
        homeScreen->setError(QString());
    // The home page stays until the project command answers: a refused open leaves the user where
    // they were, and a successful one leaves it through the project change's end.
    QPointer<Window> self(this);
    labHub->projects->openProjectFile(file.absoluteFilePath(), [self](const QString& error) {
        if (!self || error.isEmpty() || !self->homeScreen)
            return;
        self->homeScreen->setError(error);
    });
}

void Window::configureStatusLayouts()
{
    QtUi::bindStatusLayout(uvWorkbench, laboratoryRecord(QStringLiteral("uv")));
    if (!labHub)
        return;
    QtUi::bindLabLayout(labHub->inspector.data(), laboratoryRecord(QStringLiteral("retopo")), {});
    QPointer<Bake::Workspace> bake = labHub->bakeWorkspace;
    QtUi::bindLabLayout(bake->workbench.data(), laboratoryRecord(QStringLiteral("bake")),
                        [bake] { return !bake || bake->isBusy(); });
    QtUi::bindLabLayout(labHub->paintWorkspace, laboratoryRecord(QStringLiteral("paint")), {});
    QtUi::bindLabLayout(labHub->sculptWorkspace, laboratoryRecord(QStringLiteral("sculpt")), {});
}

bool Window::isUVBusy() const
{
    return uvRequestInFlight || uvGestureFlushInFlight || uvModelInputInFlight || uvNativeGesture || uvNativePress
        || uvBrushStroke || uvModelPointer;
}

void Window::requestInitialUVState()
{
    initialUVStateWanted = true;
    if (initialUVStateSent || !uvService)
        return;
    if (uvService->stateJson().value(QStringLiteral("starting")).toBool())
        return; // sent when the service reports the end of its start
    initialUVStateSent = true;
    QPointer<Window> self(this);
    uvService->request(
        QStringLiteral("getState"), QJsonObject{{QStringLiteral("full"), true}},
        [self](const UV::DocumentService::Reply& reply) {
            if (!self)
                return;
            self->uvStartFinished = true;
            if (reply.ok && reply.result.isObject())
                self->uvDocumentState = reply.result.toObject();
            self->uvStateKnown = true;
        },
        120000);
}

void Window::handleUVServiceState(const QJsonObject& state)
{
    if (initialUVStateWanted && !initialUVStateSent && !state.value(QStringLiteral("starting")).toBool()) {
        QPointer<Window> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->requestInitialUVState();
        });
    }
}

void Window::applyPresentation(bool fullscreen, bool headerVisible)
{
    if (header)
        header->setVisible(headerVisible);
    if (headerGrip)
        headerGrip->show();
    if (fullscreen && !isFullScreen()) {
        restoreMaximized = !isVisible() || isMaximized();
        savedGeometry = saveGeometry();
        showFullScreen();
    } else if (!fullscreen && isFullScreen()) {
        if (restoreMaximized) {
            showMaximized();
        } else {
            showNormal();
            restoreGeometry(savedGeometry);
        }
    } else if (!isVisible()) {
        if (fullscreen)
            showFullScreen();
        else
            showMaximized();
    }
}

void Window::openApplicationPage(const QString& action, const QString& lab)
{
    if (action != QLatin1String("laboratoryWindow"))
        return;
    const QString target = lab.isEmpty() ? currentLabId() : lab;
    if (labIndex(target) < 0)
        return;
    const QJsonObject state = QtUi::DetachedLabRegistry::state(labRegistry, target);
    QPointer<Window> self(this);
    QTimer::singleShot(0, this, [self, state, target] { toggleLabWindow(self, state, target); });
}

Window::LabWindowResult Window::changeLaboratoryWindow(const QJsonObject& request)
{
    const QString lab = request.value(QStringLiteral("lab")).toString();
    if (labIndex(lab) < 0 || !request.value(QStringLiteral("detached")).isBool()
        || !request.value(QStringLiteral("expectedRevision")).isString())
        return {QStringLiteral("INVALID_ARGUMENT"), {}};
    const QJsonObject state = QtUi::DetachedLabRegistry::state(labRegistry, lab);
    if (request.value(QStringLiteral("expectedRevision")).toString() != state.value(QStringLiteral("revision")).toString())
        return {QStringLiteral("STALE_REVISION"), {}};
    if (busyHook && busyHook())
        return {QStringLiteral("BUSY"), {}};
    const bool wanted = request.value(QStringLiteral("detached")).toBool();
    if (wanted == state.value(QStringLiteral("detached")).toBool())
        return {QString(), state};
    if (wanted)
        return {QStringLiteral("UNSUPPORTED_CAPABILITY"), {}}; // every lab page sits in the central stack's layout, so none can leave
    const QtUi::DetachedLabRegistry::Result result = labRegistry.reattach(lab);
    if (!result.code.isEmpty())
        return {result.code, {}};
    return {QString(), QtUi::DetachedLabRegistry::state(labRegistry, lab)};
}

QWidget* Window::detachedLabWindow(const QString& lab) const
{
    return QtUi::DetachedLabRegistry::detachedWindow(labRegistry, lab);
}

QString Window::labWindowBusyText(const QString& lab)
{
    if (lab == QLatin1String("bake"))
        return QtUi::AppLanguage::translate(QStringLiteral("shell.bakeWindowBusy"),
                                            QStringLiteral("Finish the current operation before moving the Bake window."));
    if (lab == QLatin1String("paint"))
        return QtUi::AppLanguage::translate(QStringLiteral("shell.paintWindowBusy"),
                                            QStringLiteral("Finish the current operation before moving the Paint window."));
    if (lab == QLatin1String("sculpt"))
        return QtUi::AppLanguage::translate(QStringLiteral("shell.sculptWindowBusy"),
                                            QStringLiteral("Finish the current operation before moving the Sculpt window."));
    if (lab == QLatin1String("uv"))
        return QtUi::AppLanguage::translate(QStringLiteral("shell.uvWindowBusy"),
                                            QStringLiteral("Finish the current operation before moving the UV window."));
    return QtUi::AppLanguage::translate(QStringLiteral("shell.retopoWindowBusy"),
                                        QStringLiteral("Finish the current operation before moving the Retopo window."));
}

void Window::toggleLabWindow(QPointer<Window> window, const QJsonObject& state, const QString& lab)
{
    if (!window)
        return;
    const bool wasDetached = state.value(QStringLiteral("detached")).toBool(false);
    const LabWindowResult result = window->changeLaboratoryWindow(
        QJsonObject{{QStringLiteral("lab"), lab},
                    {QStringLiteral("detached"), !wasDetached},
                    {QStringLiteral("expectedRevision"), state.value(QStringLiteral("revision"))}});
    if (result.code.isEmpty()) {
        QWidget* forward = wasDetached ? static_cast<QWidget*>(window.data()) : window->detachedLabWindow(lab);
        if (forward) {
            forward->raise();
            forward->activateWindow();
            if (window->labHub)
                window->labHub->publication->schedulePublish();
        }
        return;
    }
    // The header of the window that shows the lab: its own window's header, else the main one.
    QWidget* shown = window->detachedLabWindow(lab);
    QWidget* labHeader = shown ? shown->findChild<QtUi::AppShell*>() : nullptr;
    if (!labHeader)
        labHeader = window->header;
    if (!labHeader)
        return;
    QToolTip::showText(labHeader->mapToGlobal(QPoint(24, labHeader->height())), labWindowBusyText(lab));
}

QJsonObject Window::activeLabMenuCell(const QString& menuId, const QString& cellId) const
{
    const int index = labIndex(currentLabId());
    if (index < 0)
        return {};
    const QJsonObject menu = QtUi::CustomMenus::menuById(functionProfiles[size_t(index)], menuId);
    const QJsonValue wanted(cellId);
    for (const QJsonValue& block : menu.value(QStringLiteral("blocks")).toArray()) {
        for (const QJsonValue& cell : block.toObject().value(QStringLiteral("cells")).toArray()) {
            if (cell.toObject().value(QStringLiteral("id")) == wanted)
                return cell.toObject();
        }
    }
    return {};
}

void Window::endPreparationWork(QPointer<Window> window, const QString& workId, const QString& ownerKey,
                                const QString& code, bool failed)
{
    if (!window || !window->operationCoordinator)
        return;
    Automation::OperationCoordinator::Outcome outcome;
    outcome.state = failed ? QStringLiteral("failed") : QStringLiteral("interrupted");
    outcome.outcomeKnown = failed;
    outcome.changed = failed ? QJsonValue(false) : QJsonValue(QJsonValue::Null);
    outcome.rollbackConfirmed = false;
    outcome.result = QJsonObject();
    outcome.code = code;
    outcome.verificationStatus = QStringLiteral("not_run");
    window->operationCoordinator->complete(workId, ownerKey, outcome);
}

QtUi::LayoutSnapshots* Window::laboratorySnapshotStore(const QString& lab)
{
    const int index = labIndex(lab);
    return index < 0 ? nullptr : &snapshotStores[size_t(index)];
}

QWidget* Window::labStatusWidget(const QString& lab) const
{
    if (!labHub)
        return nullptr;
    if (lab == QLatin1String("uv"))
        return labHub->uvPresentationRoot;
    if (lab == QLatin1String("retopo"))
        return labHub->inspector.data();
    if (lab == QLatin1String("bake"))
        return labHub->bakeWorkspace;
    if (lab == QLatin1String("paint"))
        return labHub->paintWorkspace;
    if (lab == QLatin1String("sculpt"))
        return labHub->sculptWorkspace;
    return nullptr;
}

void Window::refreshLabWindows()
{
    if (!header)
        return;
    // No primary/detached pair is set up, so the main header always owns the active lab.
    header->setOwnsActiveLab(true);
    const QString active = currentLabId();
    header->laboratoryWindowMenu(active, detachedLabWindow(active) != nullptr);
    for (auto it = labRegistry.entries.constBegin(); it != labRegistry.entries.constEnd(); ++it) {
        auto* host = dynamic_cast<QtUi::DetachedLabHost*>(it->window.data());
        if (!host || !host->shell)
            continue;
        header->syncFrom(host->shell, it.key());
        host->shell->laboratoryWindowMenu(it.key(), true);
    }
}

void Window::labReattached(const QString& lab)
{
    // A pending switch into this lab ends now that the lab is back: both labs take input again.
    if (!pendingLabEntered.isEmpty() && pendingLabEntered == lab) {
        const QString previous = pendingLabLeft;
        pendingLabEntered.clear();
        pendingLabLeft.clear();
        for (const QString& id : {lab, previous}) {
            if (QWidget* widget = labStatusWidget(id))
                widget->setEnabled(true);
        }
    }
    if (lab == QLatin1String("bake")) {
        if (labHub->bakeWorkspace->viewport)
            labHub->bakeWorkspace->viewport->update();
    } else if (lab == QLatin1String("uv")) {
        if (uvEditorView)
            uvEditorView->update();
        labHub->uvViewport->update();
    }
    labHub->publication->schedulePublish();
}

void Window::nativeUVWorkspace(const QString& operation, const QJsonObject& parameters,
                               std::function<void(const QJsonObject&, const QString&)> completion)
{
    auto answer = [&completion](const QJsonObject& result, const QString& error) {
        if (completion)
            completion(result, error);
    };
    if (!uvService || !uvService->isRunning()) {
        answer({}, QStringLiteral("UV document service is unavailable"));
        return;
    }
    if (isUVBusy()) {
        answer({}, QStringLiteral("Finish the current UV operation first"));
        return;
    }
    const UVWorkspaceOperation* known = nullptr;
    for (const UVWorkspaceOperation& entry : uvWorkspaceOperations) {
        if (operation == QLatin1String(entry.operation))
            known = &entry;
    }
    if (!known) {
        answer({}, QStringLiteral("Unknown UV workspace operation"));
        return;
    }
    const bool changes = known->changesDocument;
    if (changes)
        uvRequestInFlight = true;
    QPointer<Window> self(this);
    uvService->request(
        QString::fromLatin1(known->method), uvWorkspaceParameters(operation, parameters),
        [self, operation, changes, completion](const UV::DocumentService::Reply& reply) {
            if (!self)
                return;
            if (changes)
                self->uvRequestInFlight = false;
            if (!completion)
                return;
            if (!reply.ok) {
                completion({}, reply.message);
                return;
            }
            const QJsonObject result = reply.result.toObject();
            if (operation == QLatin1String("capture")) {
                // The envelope carries the service's project; the window keeps no saved view yet.
                completion(result.isEmpty() ? QJsonObject()
                                            : QJsonObject{{QStringLiteral("version"), 1},
                                                          {QStringLiteral("project"), result},
                                                          {QStringLiteral("view"), QJsonObject()}},
                           QString());
                return;
            }
            if (operation == QLatin1String("restore") || operation == QLatin1String("clear")
                || operation == QLatin1String("importDocument") || operation == QLatin1String("updateDocument")) {
                self->uvDocumentState = result;
                self->uvDocumentLoaded = operation != QLatin1String("clear");
                if (self->labHub)
                    self->labHub->hasUVDocument = self->uvDocumentLoaded;
            }
            completion(result, QString());
        },
        120000);
}
